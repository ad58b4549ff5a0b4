#include "sign/aes_ctr.h"

#include <algorithm>
#include <memory>

#include "sign/aes_block_cipher.h"
#include "sign/format.h"

namespace tav {

namespace {

constexpr size_t BLOCK = TAVProgSignFormat::BLOCK_SIZE;
constexpr size_t COUNTER_AT = BLOCK - TAVProgSignFormat::CNTR_SIZE;
// Counter blocks are enciphered in batches: large enough for the cipher to
// run at full speed, small enough to stay in cache.
constexpr size_t BATCH_BLOCKS = 4096;

// Fills counters with consecutive counter blocks from counter on and leaves
// counter at the block after the last one written.
void fillCounterBlocks(std::span<uint8_t> counters, std::span<uint8_t, BLOCK> counter) {
    for (size_t at = 0; at < counters.size(); at += BLOCK) {
        std::copy(counter.begin(), counter.end(), counters.begin() + static_cast<ptrdiff_t>(at));
        tav_multibyte_inc(counter.subspan(COUNTER_AT), TAVProgSignFormat::CNTR_SIZE);
    }
}

}  // namespace

std::optional<Bytes> TAVProgSignAesCtr::aesCtrCrypt(ByteView key, ByteView iv, ByteView data) {
    if (key.size() != AES_KEY_SIZE || iv.size() != AES_IV_SIZE) {
        return std::nullopt;
    }
    const std::unique_ptr<Aes256BlockCipher> cipher = Aes256BlockCipher::make(key);
    if (!cipher) {
        return std::nullopt;
    }
    Bytes out(data.begin(), data.end());
    out.resize(data.size() + (BLOCK - data.size() % BLOCK) % BLOCK, 0);
    const size_t padded_size = out.size();

    std::array<uint8_t, BLOCK> counter{};
    std::copy(iv.begin(), iv.end(), counter.begin());
    Bytes counters(std::min(padded_size, BATCH_BLOCKS * BLOCK));
    Bytes keystream(counters.size());
    for (size_t done = 0; done < padded_size; done += counters.size()) {
        const size_t batch = std::min(counters.size(), padded_size - done);
        fillCounterBlocks(std::span(counters).first(batch), counter);
        if (!cipher->encipher(std::span(counters).first(batch), std::span(keystream).first(batch)))
            return std::nullopt;
        std::transform(keystream.begin(), keystream.begin() + static_cast<ptrdiff_t>(batch),
                       out.begin() + static_cast<ptrdiff_t>(done),
                       out.begin() + static_cast<ptrdiff_t>(done), std::bit_xor<uint8_t>());
    }
    return out;
}

}  // namespace tav
