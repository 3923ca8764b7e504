// The compiled-in page table: entries made at build time by velmora-pagegen, each a file
// compressed as one Brotli stream, sorted by key. Lookup is an exact, case-sensitive match of
// the whole key; a hit is decoded into a new buffer on every call, and an entry that fails to
// decode counts as missing. Read-only, so any thread may look up at any time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

struct PageEntry {
  const char* key;            // "/index.html"
  const unsigned char* data;  // Brotli stream
  size_t size;                // bytes stored
  size_t decoded_size;        // bytes after decoding
};

class CompiledPageTable final : public velmora_shell::PageAssets {
 public:
  // `entries` sorted by key and living as long as the program.
  CompiledPageTable(const PageEntry* entries, size_t count);
  std::optional<std::string> lookup(std::string_view key) const override;
  std::vector<std::string> keys() const override;

 private:
  const PageEntry* entries_;
  size_t count_;
};

// Decodes one Brotli stream that must come to exactly `decoded_size` bytes.
std::optional<std::string> brotli_decode(const unsigned char* data, size_t size,
                                         size_t decoded_size);

}  // namespace velmora_desktop
