/*
 * Finds a model set on disk, builds an OCR engine from it and puts the engine into the slot of the
 * shared OcrState. Two paths fill that slot: the background load at start-up, which gives up its
 * engine when the slot is taken, and a model change, which replaces what is there. Both build
 * without holding the slot's lock, then store the engine and engine_set together under it. The
 * flag standard_loading tells a model change that the standard set is on its way, so it is raised
 * before the loading thread starts and lowered when the load ends.
 */
#include "engine/engine_loading.h"

#include <unistd.h>

#include <system_error>

#include "common/duration_text.h"
#include "common/panic.h"
#include "startup/log.h"
#include "vornocr/vornocr.h"

namespace velmora {

namespace {

// A path that cannot be examined counts as missing; the error_code overload keeps the check from
// throwing.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string path_text(const std::filesystem::path& path) {
  return vorn_ocr_core::to_valid_utf8(path.native());
}

}  // namespace

std::optional<ModelFiles> find_model_files(const std::filesystem::path& folder, ModelSet set) {
  const ModelSetPaths paths = model_set_paths(model_set_folder(folder, set));
  for (const auto* path : {&paths.det, &paths.rec, &paths.dict}) {
    if (!path_exists(*path)) return std::nullopt;
  }
  return ModelFiles{path_text(paths.det), path_text(paths.rec), path_text(paths.dict)};
}

ModelFiles default_model_files() {
  const ModelSetPaths paths = model_set_paths("models");
  return {path_text(paths.det), path_text(paths.rec), path_text(paths.dict)};
}

std::optional<ModelFiles> search_model_files(
    ModelSet set, const std::optional<std::filesystem::path>& executable) {
  for (const char* folder : {"models", "../models", "../../models", "../../../models"}) {
    if (auto files = find_model_files(folder, set)) return files;
  }
  if (!executable) return std::nullopt;
  std::filesystem::path folder = executable->parent_path();
  // Climbs from the executable's folder to the root: for /opt/app/bin/prog it tries /opt/app/bin,
  // /opt/app, /opt and then /.
  while (!folder.empty()) {
    if (auto files = find_model_files(folder / "resources" / "models", set)) return files;
    if (auto files = find_model_files(folder / "models", set)) return files;
    std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, so without this check the loop would not end there; a relative
    // path ends at the empty folder instead.
    if (parent == folder) break;
    folder = parent;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // On Linux this link points to the running program; when it cannot be read, the search keeps to
  // the working-folder candidates.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<vorn_ocr::OcrPipeline> load_ocr_engine(ModelSet set) {
  return load_ocr_engine(set, executable_path());
}

std::optional<vorn_ocr::OcrPipeline> load_ocr_engine(
    ModelSet set, const std::optional<std::filesystem::path>& executable) {
  log_line(std::string("Loading ") + model_set_word(set) + " OCR model.");
  // When the search finds nothing, the default paths stand in, so the check below still has names
  // to put in the log.
  ModelFiles files = search_model_files(set, executable).value_or(default_model_files());
  if (!path_exists(files.det) || !path_exists(files.rec) || !path_exists(files.dict)) {
    log_line("OCR model files were not found. Checked paths ending at: det=" + files.det +
             ", rec=" + files.rec + ", dict=" + files.dict + ".");
    return std::nullopt;
  }
  log_line("Loading PaddleOCR v6 ONNX models from " + files.det + ".");
  auto engine = vorn_ocr::VORNOCRBuilder(files.det, files.rec, files.dict).build();
  if (!engine) {
    log_line("Failed to initialize OCR engine: " + engine.error().structural());
    return std::nullopt;
  }
  log_line("PaddleOCR v6 ONNX engine loaded successfully.");
  return std::move(engine).value();
}

void run_ocr_init_watchdog(velmora_shell::Clock& clock, std::shared_ptr<std::atomic<bool>> done,
                           std::chrono::steady_clock::time_point start) {
  // A load that ended before this thread got to run needs no ten-second sleep.
  if (done->load()) return;
  for (;;) {
    if (!clock.sleep_for(std::chrono::seconds(10))) return;  // the clock stopped for good
    if (done->load()) return;
    // The cast drops the fraction, so 20.9 seconds are logged as 20.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    log_line("OCR initialization is still running after " + std::to_string(seconds) + " seconds.");
  }
}

void run_background_ocr_init(velmora_shell::AppHandle& app) {
  run_background_ocr_init(app, [](ModelSet set) { return load_ocr_engine(set); });
}

void run_background_ocr_init(velmora_shell::AppHandle& app, const EngineLoader& load) {
  velmora_shell::Clock& clock = app.clock();
  OcrState& state = app.state<OcrState>();
  const auto start = clock.now();
  // Shared with the watchdog, which may still be asleep for up to ten seconds after this function
  // has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto watchdog = spawn_guarded_thread(
      app, [&clock, done, start] { run_ocr_init_watchdog(clock, done, start); });
  if (!watchdog.ok()) {
    // The watchdog only reports a long load; the engine matters more than the report.
    log_line("The OCR initialization watchdog could not start (" + watchdog.error() +
             "); the engine loads without it.");
  }

  // Raised here as well for callers that run this body directly and not through
  // spawn_background_ocr_init.
  state.standard_loading.store(true);
  std::optional<vorn_ocr::OcrPipeline> engine;
  {
    // However the load ends, a failure escaping it included, the watchdog stops at its next look;
    // a load that escapes no longer counts as running. After a normal return the flag is cleared
    // together with the store, so a model change never sees an empty slot and no load running.
    struct MarkDone {
      std::atomic<bool>& done;
      std::atomic<bool>& loading;
      bool returned = false;
      ~MarkDone() {
        done.store(true);
        if (!returned) loading.store(false);
      }
    } mark_done{*done, state.standard_loading};
    engine = load(ModelSet::standard);
    mark_done.returned = true;
  }
  const std::string elapsed = format_duration(clock.now() - start);
  if (!engine) {
    state.standard_loading.store(false);
    log_line("Background OCR initialization failed after " + elapsed +
             "; the application remains open.");
    return;
  }
  bool locked = false, stored = false;
  {
    auto slot = state.engine.lock();
    locked = bool(slot);
    // Stores only into an empty slot: an engine already there came from a model change, and the
    // user's choice must win over the start-up default.
    if (slot && !**slot) {
      **slot = std::move(engine);
      state.engine_set = ModelSet::standard;
      stored = true;
    }
    // Lowered while the slot is still held, whether or not the engine was stored: the next model
    // change to take the lock finds an engine, or no load to wait for.
    state.standard_loading.store(false);
  }
  if (stored) {
    log_line("Background OCR initialization completed in " + elapsed + ".");
  } else if (locked) {
    log_line("Background OCR initialization finished in " + elapsed +
             ", after a model change had stored an engine; the background engine is discarded.");
  } else {
    log_line("Background OCR initialization finished in " + elapsed +
             ", but the OCR state lock failed; the background engine is discarded.");
  }
}

velmora_shell::Status spawn_background_ocr_init(velmora_shell::AppHandle& app) {
  // Marked before the thread runs, so that a model change that comes first already sees it.
  OcrState& state = app.state<OcrState>();
  state.standard_loading.store(true);
  // The thread keeps a reference to app, so app must outlive it.
  auto started = spawn_guarded_thread(app, [&app] { run_background_ocr_init(app); });
  // No thread means no engine on its way; a flag left up would make a change to the standard set
  // report success with the slot still empty.
  if (!started.ok()) state.standard_loading.store(false);
  return started;
}

CommandError change_ocr_model(velmora_shell::AppHandle& app, const std::string& model_type) {
  return change_ocr_model(app, model_type, [](ModelSet set) { return load_ocr_engine(set); });
}

CommandError change_ocr_model(velmora_shell::AppHandle& app, const std::string& model_type,
                              const EngineLoader& load) {
  write_stdout("Changing OCR model to: " + model_type + "\n");

  const ModelSet set = model_set_from_page(model_type);
  OcrState& state = app.state<OcrState>();
  {
    // The set in the slot, or the standard set that the start-up load is about to put into
    // the empty slot, is not loaded a second time.
    auto slot = state.engine.lock();
    if (!slot) return std::string("Failed to lock OCR state");
    const bool in_place = (*slot)->has_value() && state.engine_set == set;
    // The background load stores its engine shortly, so the command answers success without
    // waiting for it. With the slot empty and the small set chosen, this is false and the small
    // set is loaded at once.
    const bool arriving =
        !(*slot)->has_value() && set == ModelSet::standard && state.standard_loading.load();
    if (in_place || arriving) return std::nullopt;
  }
  // The lock is free during the load, so the background load may fill the slot meanwhile; the
  // store below then replaces that engine. If this store comes first, the background load finds
  // the slot taken and discards its own.
  std::optional<vorn_ocr::OcrPipeline> engine = load(set);
  auto slot = state.engine.lock();
  if (!slot) return std::string("Failed to lock OCR state");
  // A failed load keeps the engine that is there: emptying the slot would make every later
  // recognition fail while the page believes the switch worked.
  if (!engine) {
    return std::string("Failed to change the OCR model to the ") + model_set_word(set) +
           " set: its model files could not be loaded.";
  }
  **slot = std::move(engine);
  // Changed under the same lock as the engine, since the check at the top trusts engine_set to
  // describe what the slot holds.
  state.engine_set = set;
  return std::nullopt;
}

}  // namespace velmora
