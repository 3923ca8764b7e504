// The two model sets the engine is built from: the standard set and the smaller, faster one.
// Their names in the main page's choice, in the log and on disk are written here only.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

enum class ModelSet { standard, small };

// The set the main page's choice names: exactly "ultra_fast" is the smaller set; any other
// text ("fast" included) is the standard set.
ModelSet model_set_from_page(std::string_view model_type);

// The folder that holds a set's files inside a model folder: the folder itself for the
// standard set, its "small" for the smaller one.
std::filesystem::path model_set_folder(const std::filesystem::path& models, ModelSet set);

// The three files of a set in its folder: the detection model, the recognition model and the
// character dictionary (the engine's builder takes them in this order).
struct ModelSetPaths {
  std::filesystem::path det;
  std::filesystem::path rec;
  std::filesystem::path dict;
};
ModelSetPaths model_set_paths(const std::filesystem::path& set_folder);

// The set's word in log lines and answers: "standard" or "ultra-fast".
const char* model_set_word(ModelSet set);

}  // namespace velmora
