/*
 * Finds a page by binary search in the caller's entry array, to which the table keeps just a
 * pointer and a count, and unpacks the hit into a fresh string.
 */
#include "velmora_desktop/page_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velmora_desktop {

CompiledPageTable::CompiledPageTable(const PageEntry* entries, size_t count)
    : entries_(entries), count_(count) {}

std::optional<std::string> CompiledPageTable::lookup(std::string_view key) const {
  const PageEntry* end = entries_ + count_;
  // The search stops at the first key not below the asked one, perhaps a neighbour: with "/a" and
  // "/c", asking for "/b" lands on "/c".
  const PageEntry* hit = std::lower_bound(
      entries_, end, key,
      [](const PageEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (hit == end || std::string_view(hit->key) != key) return std::nullopt;
  return brotli_decode(hit->data, hit->size, hit->decoded_size);
}

std::vector<std::string> CompiledPageTable::keys() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.emplace_back(entries_[i].key);
  return out;
}

std::optional<std::string> brotli_decode(const unsigned char* data, size_t size,
                                         size_t decoded_size) {
  std::string out(decoded_size, '\0');
  // One byte of room beyond the expected size tells a longer stream from an exact one.
  out.push_back('\0');
  // Goes in as room and comes back as bytes written: for decoded_size 5 the room is 6, and streams
  // of 4 or 6 bytes are refused.
  size_t produced = out.size();
  if (BrotliDecoderDecompress(size, data, &produced, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      produced != decoded_size) {
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

}  // namespace velmora_desktop
