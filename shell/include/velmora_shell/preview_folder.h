// The private per-user folder that holds the preview bitmaps: written by the capture side,
// served to the selection page by the desktop shell's asset scheme, which serves nothing else.
//
// The folder is "velmora-ocr" under XDG_RUNTIME_DIR when that is an absolute path of an existing
// folder, else under the user's cache folder (XDG_CACHE_HOME when absolute, else ~/.cache). It is
// made with mode 0700 when missing, and used only when it is a real folder (not a symbolic link)
// owned by this user; a folder of ours with a wider mode is narrowed to 0700. Other private
// folders (the log's, when it falls back to the shared temporary folder) are made and checked
// the same way with make_private_folder.
#pragma once

#include <optional>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora_shell {

// The folder's path without making or checking it; empty when no base folder is known.
std::string preview_folder_path();

// Makes `path` with mode 0700 when missing (with its parents when asked) and checks it: a real
// folder, not a symbolic link, owned by this user; a folder of ours with a wider mode is narrowed
// to 0700. Answers nothing when it can be used, else why not (without the path).
std::optional<std::string> make_private_folder(const std::string& path, bool with_parents);

// The folder's absolute path, made and checked; or why it cannot be used.
Expected<std::string> preview_folder();

}  // namespace velmora_shell
