// ort-probe: loads one model with ModelSession, lists its declared outputs, runs it once on a
// 1x3x64x96 zero input and prints each output's shape.
//
//   build/tools/ort-probe [model]      (default models/c0.bin)
//
// Exit status 0 on success; on failure the error's structural form goes to stderr, status 1.
#include <cstdio>
#include <string>
#include <utility>

#include "core/inference/model_session.h"
#include "engine/model_set.h"

using namespace vorn_ocr_core;

namespace {

std::string dims_text(const std::vector<int64_t>& dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ", ";
    out += dims[i] < 0 ? std::string("?") : std::to_string(dims[i]);
  }
  return out + "]";
}

int fail(const EngineError& e) {
  std::fprintf(stderr, "ort-probe: %s\n", e.structural().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: ort-probe [model]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : velmora::model_set_paths("models").det.string();

  Result<ModelSession> created = ModelSession::create(path);
  if (!created) return fail(created.error());
  const ModelSession& session = created.value();

  std::printf("model: %s\n", path.c_str());
  for (const TensorDescription& d : session.declared_inputs())
    std::printf("input  %s: %s %s\n", d.name.c_str(), d.element_type.c_str(),
                dims_text(d.dims).c_str());
  for (const TensorDescription& d : session.declared_outputs())
    std::printf("output %s: %s %s\n", d.name.c_str(), d.element_type.c_str(),
                dims_text(d.dims).c_str());

  const Array4 input = Array4::zeros({1, 3, 64, 96});
  Result<NamedOutputs> outputs = session.run({{session.input_name(), input}});
  if (!outputs) return fail(outputs.error());
  for (const auto& [name, out] : outputs.value())
    std::printf("ran: %s shape %s\n", name.c_str(), format_shape(out.shape()).c_str());
  return 0;
}
