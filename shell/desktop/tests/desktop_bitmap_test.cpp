// The preview bitmaps the selection window paints itself: the writer's form is read row by row
// from the top, and files that are not that form, or are cut short, are refused.
#include <gtest/gtest.h>

#include <vector>

#include "bitmap.h"

namespace {

using velmora_desktop::bitmap_rows;

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

struct Form {
  uint32_t info_size = 108;  // the capture side writes a version-4 header
  int32_t height = 2;        // positive: rows from the bottom
  uint16_t bits = 32;
  uint32_t compression = 3;
  uint32_t red_mask = 0x00ff0000;
};

// A 3 x |height| bitmap whose pixel (x, row from the top) is {x, row, 7, 255}.
std::vector<uint8_t> bitmap(const Form& f) {
  const uint32_t w = 3, h = uint32_t(f.height < 0 ? -f.height : f.height);
  const uint32_t offset = 14 + f.info_size + (f.info_size == 40 && f.compression == 3 ? 12 : 0);
  std::vector<uint8_t> out(offset + w * h * 4, 0);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, uint32_t(out.size()));
  put32(out, 10, offset);
  put32(out, 14, f.info_size);
  put32(out, 18, w);
  put32(out, 22, uint32_t(f.height));
  out[26] = 1;
  out[28] = uint8_t(f.bits);
  put32(out, 30, f.compression);
  put32(out, 54, f.red_mask);
  put32(out, 58, 0x0000ff00);
  put32(out, 62, 0x000000ff);
  for (uint32_t row = 0; row < h; ++row) {
    const uint32_t stored = f.height > 0 ? h - 1 - row : row;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = out.data() + offset + (stored * w + x) * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(row);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return out;
}

TEST(DesktopBitmap, RowsComeFromTheTopWhicheverWayTheFileStoresThem) {
  const Form forms[] = {
      {},                                   // the capture side's own form
      {.height = -3},                       // rows from the top
      {.info_size = 40, .compression = 0},  // a plain header, no bit fields
      {.info_size = 40, .compression = 3},  // a plain header with the masks after it
  };
  for (const Form& f : forms) {
    const std::vector<uint8_t> file = bitmap(f);
    auto rows = bitmap_rows(file.data(), file.size());
    ASSERT_TRUE(rows.has_value()) << f.info_size << " " << f.height;
    EXPECT_EQ(rows->width, 3u);
    EXPECT_EQ(rows->height, uint32_t(f.height < 0 ? -f.height : f.height));
    for (uint32_t row = 0; row < rows->height; ++row) {
      const uint8_t* line = rows->top + std::ptrdiff_t(row) * rows->step;
      for (uint8_t x = 0; x < 3; ++x) {
        EXPECT_EQ(line[x * 4], x) << "height " << f.height << " row " << row;
        EXPECT_EQ(line[x * 4 + 1], row) << "height " << f.height << " row " << row;
      }
    }
  }
}

TEST(DesktopBitmap, OtherFormsAndShortFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases = {
      {"24 bits per pixel", bitmap({.bits = 24})},
      {"red and blue swapped", bitmap({.red_mask = 0x000000ff})},
      {"run-length coded", bitmap({.compression = 1})},
      {"no width",
       [] {
         auto b = bitmap({});
         put32(b, 18, 0);
         return b;
       }()},
      {"no height",
       [] {
         auto b = bitmap({});
         put32(b, 22, 0);
         return b;
       }()},
      {"wider than any screen",
       [] {
         auto b = bitmap({});
         put32(b, 18, 70000);
         put32(b, 22, 70000);
         return b;
       }()},
      {"pixels past the end",
       [] {
         auto b = bitmap({});
         b.pop_back();
         return b;
       }()},
      {"pixels start past the end",
       [] {
         auto b = bitmap({});
         put32(b, 10, 0xfffffff0u);
         return b;
       }()},
      {"not a bitmap",
       [] {
         auto b = bitmap({});
         b[0] = 'P';
         return b;
       }()},
      {"header only",
       [] {
         auto b = bitmap({});
         b.resize(20);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(bitmap_rows(c.file.data(), c.file.size()).has_value()) << c.what;
  }
  EXPECT_FALSE(bitmap_rows(nullptr, 0).has_value());
}

}  // namespace
