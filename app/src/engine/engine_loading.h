// Finding a model set on disk, building the engine from it, the background load at start-up
// (with a watchdog line every 10 s while it lasts) and the switch between the two sets.
//
// Model folders are searched in this order, the first holding all three files of the set
// winning: "models", "../models", "../../models", "../../../models" (working folder), then for
// the executable's folder and each folder above it "resources/models" and "models". The
// set's files lie where model_set_folder puts them in the folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "engine/model_set.h"
#include "startup/states.h"
#include "velmora_shell/shell.h"

namespace velmora {

struct ModelFiles {
  std::string det;
  std::string rec;
  std::string dict;
  bool operator==(const ModelFiles&) const = default;
};

// The set's three files in `folder` (model_set_folder of it), or nothing unless all
// three exist.
std::optional<ModelFiles> find_model_files(const std::filesystem::path& folder, ModelSet set);

// The paths used when no folder holds the set, for either set.
ModelFiles default_model_files();

// The files of the first folder of the search that holds the set; nothing when none does.
// Without an executable path only the working-folder candidates are tried.
std::optional<ModelFiles> search_model_files(
    ModelSet set, const std::optional<std::filesystem::path>& executable);

// The running program's path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// Builds the engine of a set; every failure is logged and gives nothing.
std::optional<vorn_ocr::OcrPipeline> load_ocr_engine(ModelSet set);
std::optional<vorn_ocr::OcrPipeline> load_ocr_engine(
    ModelSet set, const std::optional<std::filesystem::path>& executable);

// What builds an engine for a set (load_ocr_engine; tests pass their own).
using EngineLoader = std::function<std::optional<vorn_ocr::OcrPipeline>(ModelSet set)>;

// The loading thread's body: starts the watchdog (a watchdog that cannot start is logged and
// the load goes on), loads the standard set and stores it when the slot is still empty;
// "completed" is logged only when it was stored.
void run_background_ocr_init(velmora_shell::AppHandle& app);
void run_background_ocr_init(velmora_shell::AppHandle& app, const EngineLoader& load);

// Starts run_background_ocr_init on a detached, guarded thread.
velmora_shell::Status spawn_background_ocr_init(velmora_shell::AppHandle& app);

// Logs "OCR initialization is still running after N seconds." every 10 s until `done`.
void run_ocr_init_watchdog(velmora_shell::Clock& clock, std::shared_ptr<std::atomic<bool>> done,
                           std::chrono::steady_clock::time_point start);

// change_ocr_model with its loader.
CommandError change_ocr_model(velmora_shell::AppHandle& app, const std::string& model_type,
                              const EngineLoader& load);

// The command body (called by the dispatcher on the main thread): loads the chosen set inside
// the command.
CommandError change_ocr_model(velmora_shell::AppHandle& app, const std::string& model_type);

}  // namespace velmora
