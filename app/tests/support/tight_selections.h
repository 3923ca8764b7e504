// Selections drawn snugly around text, cut from the committed screen-text fixtures: every text
// line alone with a 2 px margin, each text block whole with the same margin, lines stacked with
// only 2 px between them, and lines laid end to end into single lines wider than 1500 px (one
// also stacked three high). The expected text comes from tests/fixtures/expected.json; compare
// with collapse_spaces, since the number of spaces between a line's regions follows their gaps.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "image/codec.h"
#include "image/image.h"

namespace velmora::testing {

struct TightSelection {
  std::string name;
  vorn_ocr_core::RgbImage picture;
  std::string text;  // lines joined with a line feed
  bool multi_line = false;
};

namespace tight_detail {

using vorn_ocr_core::RgbImage;

struct Box {
  uint32_t x0, y0, x1, y1;  // inclusive ink extent
};

inline bool is_ink(const RgbImage& img, uint32_t x, uint32_t y, const uint8_t* bg) {
  const uint8_t* p = img.pixel(x, y);
  return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 48;
}

// The text lines of a block: runs of rows holding ink, with their horizontal ink extent.
inline std::vector<Box> ink_lines(const RgbImage& img) {
  const uint8_t* bg = img.pixel(0, 0);
  std::vector<Box> lines;
  bool open = false;
  for (uint32_t y = 0; y <= img.height; ++y) {
    bool ink = false;
    uint32_t lo = img.width, hi = 0;
    if (y < img.height) {
      for (uint32_t x = 0; x < img.width; ++x) {
        if (!is_ink(img, x, y, bg)) continue;
        ink = true;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
    if (ink && !open) lines.push_back({lo, y, hi, y});
    if (ink) {
      auto& l = lines.back();
      l.x0 = std::min(l.x0, lo);
      l.x1 = std::max(l.x1, hi);
      l.y1 = y;
    }
    open = ink;
  }
  return lines;
}

inline RgbImage crop(const RgbImage& img, Box b, uint32_t margin) {
  const uint32_t x0 = b.x0 >= margin ? b.x0 - margin : 0;
  const uint32_t y0 = b.y0 >= margin ? b.y0 - margin : 0;
  const uint32_t x1 = std::min(img.width - 1, b.x1 + margin);
  const uint32_t y1 = std::min(img.height - 1, b.y1 + margin);
  RgbImage out(x1 - x0 + 1, y1 - y0 + 1);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixel(0, y), img.pixel(x0, y0 + y), out.row_bytes());
  return out;
}

inline RgbImage filled(uint32_t w, uint32_t h, const uint8_t* colour) {
  RgbImage out(w, h);
  for (size_t i = 0; i < out.data.size(); i += 3) std::memcpy(&out.data[i], colour, 3);
  return out;
}

inline void paste(RgbImage& dst, const RgbImage& src, uint32_t x, uint32_t y) {
  for (uint32_t r = 0; r < src.height; ++r)
    std::memcpy(dst.pixel(x, y + r), src.pixel(0, r), src.row_bytes());
}

// Pieces side by side, `gap` pixels of background apart, centred on one row.
inline RgbImage side_by_side(const std::vector<RgbImage>& pieces, uint32_t gap, const uint8_t* bg) {
  uint32_t w = 0, h = 0;
  for (const auto& p : pieces) {
    w += p.width;
    h = std::max(h, p.height);
  }
  w += gap * uint32_t(pieces.size() - 1);
  RgbImage out = filled(w, h, bg);
  uint32_t x = 0;
  for (const auto& p : pieces) {
    paste(out, p, x, (h - p.height) / 2);
    x += p.width + gap;
  }
  return out;
}

// Pieces one under the other, left-aligned, `gap` pixels of background apart.
inline RgbImage stacked(const std::vector<RgbImage>& pieces, uint32_t gap, const uint8_t* bg) {
  uint32_t w = 0, h = 0;
  for (const auto& p : pieces) {
    w = std::max(w, p.width);
    h += p.height;
  }
  h += gap * uint32_t(pieces.size() - 1);
  RgbImage out = filled(w, h, bg);
  uint32_t y = 0;
  for (const auto& p : pieces) {
    paste(out, p, 0, y);
    y += p.height + gap;
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace tight_detail

// Runs of white space become one blank; blanks next to a line feed go.
inline std::string collapse_spaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
    } else {
      if (c == '\n' && !out.empty() && out.back() == ' ') out.pop_back();
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Character error rate: the edit distance in Unicode scalar values over the expected length.
inline double character_error_rate(const std::string& got, const std::string& want) {
  const auto a = vorn_ocr_core::decode_utf8_lossy(got);
  const auto b = vorn_ocr_core::decode_utf8_lossy(want);
  std::vector<size_t> row(a.size() + 1);
  for (size_t i = 0; i <= a.size(); ++i) row[i] = i;
  for (size_t j = 1; j <= b.size(); ++j) {
    size_t diag = row[0];
    row[0] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      const size_t up = row[i];
      row[i] = std::min({row[i] + 1, row[i - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return b.empty() ? (a.empty() ? 0.0 : 1.0) : double(row[a.size()]) / double(b.size());
}

// Whether a selection's text came back whole and exactly: as many lines as expected, and each
// line as expected, word spaces included, but for at most one character wrong, missing or
// extra (a misread character is the recogniser's: "*" read as "￥", a lost comma). Runs of
// spaces count as one, since the number between two of a line's regions follows the gap
// between them, which the expected text cannot know.
inline bool read_whole(const std::string& got, const std::string& want) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : collapse_spaces(text)) {
      if (c == '\n') {
        out.emplace_back();
      } else {
        out.back().push_back(c);
      }
    }
    return out;
  };
  const auto a = lines(got), b = lines(want);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t n = vorn_ocr_core::decode_utf8_lossy(b[i]).size();
    if (character_error_rate(a[i], b[i]) * double(n) > 1.5) return false;
  }
  return true;
}

// Every selection, cut from the fixtures in `fixtures` (tests/fixtures). Throws when a fixture
// no longer has the lines expected.json gives it.
inline std::vector<TightSelection> tight_selections(const std::filesystem::path& fixtures) {
  using namespace tight_detail;
  std::ifstream json_file(fixtures / "expected.json");
  const nlohmann::json expected = nlohmann::json::parse(json_file);
  std::vector<TightSelection> out;
  struct Block {
    RgbImage image;
    std::vector<Box> lines;
    std::vector<std::string> texts;
  };
  auto block = [&](const std::string& name) {
    auto png = vorn_ocr_core::load_png(fixtures / (name + ".png"));
    if (!png) throw std::runtime_error("cannot read fixture " + name);
    Block b{vorn_ocr_core::to_rgb8(std::move(png).value()), {}, {}};
    b.lines = ink_lines(b.image);
    b.texts = expected.at(name).get<std::vector<std::string>>();
    if (b.lines.size() != b.texts.size())
      throw std::runtime_error(name + ": " + std::to_string(b.lines.size()) + " ink lines, " +
                               std::to_string(b.texts.size()) + " expected");
    return b;
  };
  const uint32_t margin = 2;
  for (const char* name :
       {"en_paragraph_light", "en_menu_dark", "code_dark", "zh_light", "zh_dark", "short_word"}) {
    Block b = block(name);
    const uint8_t* bg = b.image.pixel(0, 0);
    std::vector<RgbImage> cuts;
    Box all = b.lines.front();
    for (size_t i = 0; i < b.lines.size(); ++i) {
      cuts.push_back(crop(b.image, b.lines[i], margin));
      out.push_back(
          {std::string(name) + "/line" + std::to_string(i + 1), cuts.back(), b.texts[i], false});
      all.x0 = std::min(all.x0, b.lines[i].x0);
      all.x1 = std::max(all.x1, b.lines[i].x1);
      all.y1 = b.lines[i].y1;
    }
    if (b.lines.size() < 2) continue;
    out.push_back(
        {std::string(name) + "/block", crop(b.image, all, margin), joined(b.texts, "\n"), true});
    out.push_back(
        {std::string(name) + "/packed", stacked(cuts, 2, bg), joined(b.texts, "\n"), true});
  }

  // Long single lines: lines of a block laid end to end, a word space apart (Chinese is read
  // without spaces between its pieces).
  Block en = block("en_paragraph_light");
  Block zh = block("zh_light");
  auto cut = [&](const Block& b, size_t i) { return crop(b.image, b.lines[i], margin); };
  const uint8_t* en_bg = en.image.pixel(0, 0);
  RgbImage en_long = side_by_side({cut(en, 0), cut(en, 1), cut(en, 2)}, 4, en_bg);
  RgbImage en_long2 = side_by_side({cut(en, 3), cut(en, 0), cut(en, 1)}, 4, en_bg);
  RgbImage en_long3 = side_by_side({cut(en, 2), cut(en, 3), cut(en, 0)}, 4, en_bg);
  const std::string t1 = joined({en.texts[0], en.texts[1], en.texts[2]}, " ");
  const std::string t2 = joined({en.texts[3], en.texts[0], en.texts[1]}, " ");
  const std::string t3 = joined({en.texts[2], en.texts[3], en.texts[0]}, " ");
  out.push_back({"long/en", en_long, t1, false});
  out.push_back({"long/zh",
                 side_by_side({cut(zh, 0), cut(zh, 1), cut(zh, 0), cut(zh, 1), cut(zh, 0)}, 24,
                              zh.image.pixel(0, 0)),
                 joined({zh.texts[0], zh.texts[1], zh.texts[0], zh.texts[1], zh.texts[0]}, ""),
                 false});
  out.push_back({"long/en_packed", stacked({en_long, en_long2, en_long3}, 2, en_bg),
                 joined({t1, t2, t3}, "\n"), true});

  // Small screen text across the whole width of the desktop fixture: its three panels' rows
  // (15 px sans and 14 px mono, 26 px apart) read as one line each.
  auto png = vorn_ocr_core::load_png(fixtures / "bench_screen_1920x1080.png");
  if (!png) throw std::runtime_error("cannot read fixture bench_screen_1920x1080");
  const RgbImage screen = vorn_ocr_core::to_rgb8(std::move(png).value());
  auto row_text = [](int row) {
    static const std::vector<std::string> words = {"Meeting", "notes:", "review", "the",  "release",
                                                   "plan,",   "update", "the",    "docs", "and",
                                                   "check",   "the",    "build."};
    std::vector<std::string> parts;
    for (int col = 0; col < 3; ++col) {
      const size_t k = size_t(row * 3 + col) % words.size();
      std::string text;
      for (size_t i = 0; i < words.size(); ++i)
        text += (i ? " " : "") + words[(k + i) % words.size()];
      text = text.substr(0, 48);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      parts.push_back(text);
    }
    return joined(parts, " ");
  };
  auto screen_rows = [&](int first, int count) {
    Box b{screen.width, screen.height, 0, 0};
    const uint8_t dark[3] = {255, 255, 255};
    for (uint32_t y = uint32_t(60 + 26 * first); y < uint32_t(60 + 26 * (first + count)); ++y) {
      for (uint32_t x = 0; x < screen.width; ++x) {
        if (!is_ink(screen, x, y, dark) || screen.pixel(x, y)[0] > 150) continue;
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
      }
    }
    std::vector<std::string> texts;
    for (int r = first; r < first + count; ++r) texts.push_back(row_text(r));
    return TightSelection{"screen/rows" + std::to_string(first) + "+" + std::to_string(count),
                          crop(screen, b, margin), joined(texts, "\n"), count > 1};
  };
  out.push_back(screen_rows(1, 1));
  out.push_back(screen_rows(7, 1));
  out.push_back(screen_rows(2, 3));
  return out;
}

}  // namespace velmora::testing
