// Text from a run's events as the page shows it. A job's events come from a
// serial service's host, so what they carry is a peer's text: control
// characters, line breaks, line separators and bidirectional marks are shown
// as \uNNNN instead of starting a line or reordering one. Tabs stay.
const LAYOUT_CHARACTERS = /[\u0000-\u0008\u000a-\u001f\u007f-\u009f\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

export function shownText(text) {
  return text.replace(LAYOUT_CHARACTERS, (ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

// The same for every string in an event, its keys included.
export function shownEvent(value) {
  if (typeof value === "string") return shownText(value);
  if (Array.isArray(value)) return value.map(shownEvent);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [shownText(key), shownEvent(item)]));
  }
  return value;
}

// A count from an event, or `fallback` when it is none (a peer may send
// anything where a number belongs).
export function eventCount(value, fallback) {
  return Number.isFinite(value) && value >= 0 ? value : fallback;
}
