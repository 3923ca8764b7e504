/*
 * Maps a model set to its page name, folder, file names and log word; the path functions only join
 * names and do not look at the disk.
 */
#include "engine/model_set.h"

namespace velmora {

ModelSet model_set_from_page(std::string_view model_type) {
  return model_type == "ultra_fast" ? ModelSet::small : ModelSet::standard;
}

std::filesystem::path model_set_folder(const std::filesystem::path& models, ModelSet set) {
  return set == ModelSet::small ? models / "small" : models;
}

ModelSetPaths model_set_paths(const std::filesystem::path& set_folder) {
  return {set_folder / "c0.bin", set_folder / "c1.bin", set_folder / "c2.bin"};
}

const char* model_set_word(ModelSet set) {
  return set == ModelSet::small ? "ultra-fast" : "standard";
}

}  // namespace velmora
