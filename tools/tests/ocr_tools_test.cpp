// The developer programs run as a user runs them, against the synthetic detector and
// recogniser: files they cannot read, and arguments they must refuse.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/codec.h"
#include "support/forged_png.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using vorn_ocr_core::testing::forged_png;

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
  long max_rss_kb = 0;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this process's own, with the models the tools look for as c0.bin, c1.bin, c2.bin.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("vorn_tools_" + std::to_string(::getpid()));
    fs::create_directories(d / "models");
    fs::copy_file(vorn_ocr_core::testing::synthetic_model("det_bright.onnx"), d / "models/c0.bin",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(vorn_ocr_core::testing::synthetic_model("rec_dark_columns.onnx"),
                  d / "models/c1.bin", fs::copy_options::overwrite_existing);
    std::ofstream(d / "models/c2.bin") << "x\n";
    return d;
  }();
  return dir;
}

fs::path write_file(const std::string& name, const std::string& bytes) {
  const fs::path p = work_dir() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A white block on black: the synthetic models find one region in it.
fs::path good_image() {
  static const fs::path p = [] {
    vorn_ocr_core::RgbImage img(96, 48);
    for (uint32_t y = 12; y < 36; ++y)
      for (uint32_t x = 16; x < 80; ++x)
        for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] = 255;
    const fs::path path = work_dir() / "good.png";
    EXPECT_TRUE(vorn_ocr_core::save_png(path, vorn_ocr_core::DynamicImage(img)).ok());
    return path;
  }();
  return p;
}

// Runs build/tools/<tool> (or the program at `exe_path`) with `args`, capturing its output,
// exit status and peak memory; `runtime_variable` false runs it without ORT_DYLIB_PATH.
Outcome run(const std::string& tool, const std::vector<std::string>& args,
            bool runtime_variable = true, const fs::path& exe_path = {}) {
  const fs::path out = work_dir() / (tool + ".out"), err = work_dir() / (tool + ".err");
  const std::string exe =
      exe_path.empty() ? std::string(VORN_BINARY_DIR) + "/tools/" + tool : exe_path.string();
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!runtime_variable) ::unsetenv("ORT_DYLIB_PATH");
    ::execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Outcome r;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.max_rss_kb = usage.ru_maxrss;
  r.out = read_all(out);
  r.err = read_all(err);
  return r;
}

std::vector<std::string> with_models(std::vector<std::string> args) {
  args.insert(args.begin(), {"--models", (work_dir() / "models").string()});
  return args;
}

struct BadFile {
  const char* name;
  fs::path path;
};

std::vector<BadFile> bad_files() {
  const fs::path dir = work_dir() / "a_directory.png";
  fs::create_directories(dir);
  return {
      {"grey16_32768", write_file("grey16_32768.png", forged_png(32768, 32768, 16, 0))},
      {"rgba16_16384", write_file("rgba16_16384.png", forged_png(16384, 16384, 16, 6))},
      {"grey_alpha_23000", write_file("grey_alpha_23000.png", forged_png(23000, 23000, 8, 4))},
      {"directory", dir},
      {"missing", work_dir() / "missing.png"},
      {"not_png", write_file("not_png.png", "plain text")},
  };
}

// Guards both tools against files they cannot read: a clear failure naming the file, exit
// status 1, a good image after it still read, within seconds and well under a gigabyte.
TEST(OcrTools, BadImagesAreReportedByNameAndTheRestStillRun) {
  for (const std::string tool : {"ocr-demo", "ocr-bench"}) {
    for (const BadFile& bad : bad_files()) {
      SCOPED_TRACE(tool + " " + bad.name);
      const std::vector<std::string> extra = tool == "ocr-bench"
                                                 ? std::vector<std::string>{"--runs", "1"}
                                                 : std::vector<std::string>{};
      std::vector<std::string> args = extra;
      args.push_back(bad.path.string());
      args.push_back(good_image().string());
      const Outcome r = run(tool, with_models(args));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE((r.out + r.err).find(bad.path.string()), std::string::npos) << r.out << r.err;
      EXPECT_NE(r.out.find("\"image\":\"" + good_image().string() + "\""), std::string::npos)
          << r.out << r.err;
      EXPECT_LT(r.max_rss_kb, 1024 * 1024);
      if (tool == "ocr-demo") {
        EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;
      }
    }
  }
}

// Guards the JSON output of a path that is not UTF-8: replacement characters, not an abort.
TEST(OcrTools, PathsThatAreNotUtf8AreWrittenWithReplacements) {
  const fs::path odd = work_dir() / "odd_\xff\xfe.png";
  fs::copy_file(good_image(), odd, fs::copy_options::overwrite_existing);
  for (const std::string tool : {"ocr-demo", "ocr-bench"}) {
    SCOPED_TRACE(tool);
    std::vector<std::string> args;
    if (tool == "ocr-bench") args = {"--runs", "1"};
    args.push_back(odd.string());
    const Outcome r = run(tool, with_models(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("odd_\xef\xbf\xbd\xef\xbf\xbd.png"), std::string::npos) << r.out;
  }
}

// Guards the benchmark's numbers: anything but a whole number in range is refused with the
// usage text and the argument named, before an engine is built or a thread started.
TEST(OcrTools, BenchRefusesBadNumbers) {
  struct Case {
    std::vector<std::string> args;
    const char* names;
  };
  const Case cases[] = {
      {{"--runs", "0"}, "--runs"},
      {{"--runs", "abc"}, "--runs"},
      {{"--runs", "999999999999"}, "--runs"},
      {{"--runs", "5x"}, "--runs"},
      {{"--threads", "-1"}, "--threads"},
      {{"--threads", "100000"}, "--threads"},
      {{"--pause-ms", "-5"}, "--pause-ms"},
      {{"--runs"}, "--runs"},
      {{"--frobnicate"}, "--frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<std::string> args = c.args;
    args.push_back(good_image().string());
    const Outcome r = run("ocr-bench", with_models(args));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: ocr-bench"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  for (const std::string tool : {"ocr-bench", "ocr-demo"}) {
    const Outcome help = run(tool, {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: " + tool), std::string::npos) << help.out;
  }
}

// Guards how the tools find the runtime without ORT_DYLIB_PATH: beside themselves in the build
// tree, and when it is not there, a failure that says what was tried.
TEST(OcrTools, RuntimeIsFoundBesideTheProgram) {
  const Outcome found = run("ocr-demo", with_models({good_image().string()}), false);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("\"regions\""), std::string::npos) << found.out;

  const fs::path alone = work_dir() / "alone";
  fs::create_directories(alone);
  fs::copy_file(std::string(VORN_BINARY_DIR) + "/tools/ocr-demo", alone / "ocr-demo",
                fs::copy_options::overwrite_existing);
  const Outcome missing =
      run("ocr-demo", with_models({good_image().string()}), false, alone / "ocr-demo");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find((alone / "libonnxruntime.so.1").string()), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("ORT_DYLIB_PATH"), std::string::npos) << missing.err;
}

// Guards the benchmark's memory fields beside the peak.
TEST(OcrTools, BenchReportsResidentMemoryBuiltAndAfter) {
  const Outcome r = run("ocr-bench", with_models({"--runs", "2", good_image().string()}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* field : {"\"peak_rss_mb\":", "\"rss_built_mb\":", "\"rss_after_mb\":"})
    EXPECT_NE(r.out.find(field), std::string::npos) << r.out;
}

}  // namespace
