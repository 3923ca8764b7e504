// The bodies of the pages' 13 commands, called by the dispatcher with converted arguments on
// the main thread. Each returns at once unless noted; window failures are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora {

// A body's answer: nothing (JSON null), or an error text that rejects the page's call.
using CommandError = std::optional<std::string>;

// Selection and monitoring (selection_task.cpp, monitoring.cpp)
void on_snipped(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width, int32_t height);
void on_monitor_region_selected(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                                int32_t height);
void start_monitoring(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint64_t interval_ms);
void stop_monitoring(velmora_shell::AppHandle& app);
void show_snipper(velmora_shell::AppHandle& app, const std::string& mode);

// Window commands (placement.cpp)
void hide_window(velmora_shell::AppHandle& app, const std::string& label);
void minimize_window(velmora_shell::AppHandle& app, const std::string& label);
void resize_popup(velmora_shell::AppHandle& app, const std::string& calling_window, double width,
                  double height);
void show_translation_panel(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                            int32_t height);

// Engine (engine_loading.cpp): loads inside the command.
CommandError change_ocr_model(velmora_shell::AppHandle& app, const std::string& model_type);

// The web service's base address, fixed by the build.
std::string get_api_url();

// Sign-in (login_flow.cpp): the answer is LoginFlowStart's JSON object, or an error text.
velmora_shell::Expected<velmora_shell::JsonText> start_login_flow(velmora_shell::AppHandle& app,
                                                                  const std::string& login_url);
CommandError open_login_url(velmora_shell::AppHandle& app, const std::string& url);

}  // namespace velmora
