// The console's text as a terminal shows it: a carriage return goes back to
// the start of the line and what follows overwrites it, so the progress
// bar's redraws stay one line. Bytes are UTF-8; a character split between
// two writes is kept until its end comes.
//
// The module hands its console over one byte at a time, between the
// exchanges of a transfer: a byte is only kept then, and decoded with the
// others when the text is next read.
export class TerminalText {
  constructor() {
    this.finished = []; // lines ended by a line feed
    this.current = []; // the line being written, one character per entry
    this.column = 0;
    this.decoder = new TextDecoder("utf-8");
    this.pending = []; // bytes not yet decoded
  }

  writeByte(byte) {
    this.pending.push(byte);
  }

  write(bytes) {
    this.decodePending();
    this.decode(bytes);
  }

  decodePending() {
    if (!this.pending.length) return;
    const bytes = Uint8Array.from(this.pending);
    this.pending = [];
    this.decode(bytes);
  }

  decode(bytes) {
    for (const ch of this.decoder.decode(bytes, { stream: true })) this.put(ch);
  }

  put(ch) {
    if (ch === "\n") {
      this.finished.push(this.current.join(""));
      this.current = [];
      this.column = 0;
    } else if (ch === "\r") {
      this.column = 0;
    } else {
      while (this.current.length < this.column) this.current.push(" ");
      this.current[this.column] = ch;
      this.column += 1;
    }
  }

  text() {
    this.decodePending();
    return [...this.finished, this.current.join("")].join("\n");
  }

  // The lines ended since the first `count` of them.
  finishedSince(count) {
    this.decodePending();
    return this.finished.slice(count);
  }

  currentLine() {
    this.decodePending();
    return this.current.join("");
  }

  isEmpty() {
    this.decodePending();
    return this.finished.length === 0 && this.current.length === 0;
  }
}

// Shows a TerminalText in an element, adding only what is new since it was
// last shown: a log at DEBUG grows to megabytes during an update, and
// rewriting it whole on every frame would take the page's thread (the one
// the transfer runs on) for longer and longer.
export class TerminalView {
  constructor(element) {
    this.element = element;
    this.ended = element.ownerDocument.createTextNode("");
    this.current = element.ownerDocument.createTextNode("");
    this.shownLines = 0;
  }

  show(terminal) {
    if (this.ended.parentNode !== this.element) this.element.replaceChildren(this.ended, this.current);
    const lines = terminal.finishedSince(this.shownLines);
    if (lines.length) {
      this.ended.appendData(`${lines.join("\n")}\n`);
      this.shownLines += lines.length;
    }
    const current = terminal.currentLine();
    if (this.current.data !== current) this.current.data = current;
  }
}
