// Reads JSON lines {"polygon": [[x, y], ...], "delta": d} on stdin and prints, per line, the
// offset result as {"paths": [[[x, y], ...], ...]}, or {"error": "..."} for a line it cannot
// read. Used by the differential test of the offsetter against Clipper2.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "processors/offset/polygon_offset.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json out;
    try {
      const nlohmann::json in = nlohmann::json::parse(line);
      std::vector<vorn_ocr_core::PointD> polygon;
      for (const auto& p : in.at("polygon"))
        polygon.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
      const auto paths =
          vorn_ocr_core::inflate_polygon_round(polygon, in.at("delta").get<double>());
      out["paths"] = nlohmann::json::array();
      for (const auto& path : paths) {
        nlohmann::json jp = nlohmann::json::array();
        for (const auto& q : path) jp.push_back({q.x, q.y});
        out["paths"].push_back(std::move(jp));
      }
    } catch (const nlohmann::json::exception& e) {
      out = {{"error", e.what()}};
    }
    std::cout << out.dump() << '\n';
  }
  return 0;
}
