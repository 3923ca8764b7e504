#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/engine_loading.h"
#include "support/app_test_log.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A temporary tree: <root>/work/a/b/c is the working folder, <root>/app/bin/velmora-ocr the
// executable, so both the working-folder candidates and the executable-relative ones can be set
// up side by side.
class ModelSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora_search_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work/a/b/c");
    fs::create_directories(root_ / "app/bin");
    saved_cwd_ = fs::current_path();
    fs::current_path(root_ / "work/a/b/c");
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }
  void set_at(const fs::path& folder,
              std::initializer_list<const char*> files = {"c0.bin", "c1.bin", "c2.bin"}) {
    fs::create_directories(root_ / folder);
    for (const char* f : files) std::ofstream(root_ / folder / f) << "x";
  }
  fs::path exe() const { return root_ / "app/bin/velmora-ocr"; }
  std::optional<ModelFiles> search(ModelSet set) { return search_model_files(set, exe()); }
  ModelFiles at(const fs::path& folder) const {
    return {(folder / "c0.bin").string(), (folder / "c1.bin").string(),
            (folder / "c2.bin").string()};
  }

  fs::path root_;
  fs::path saved_cwd_;
};

TEST_F(ModelSearchTest, WorkingFolderCandidatesInOrder) {
  set_at("work/models");  // "../../../models" from the working folder
  EXPECT_EQ(search(ModelSet::standard), at("../../../models"));
  set_at("work/a/b/models");  // "../models"
  EXPECT_EQ(search(ModelSet::standard), at("../models"));
  set_at("work/a/b/c/models");
  EXPECT_EQ(search(ModelSet::standard), at("models"));
  // The form of the paths: relative, joined with "/".
  EXPECT_EQ(search(ModelSet::standard)->det, "models/c0.bin");
}

TEST_F(ModelSearchTest, FolderWithTwoOfThreeFilesIsPassedOver) {
  set_at("work/a/b/c/models", {"c0.bin", "c2.bin"});
  set_at("work/a/models");
  EXPECT_EQ(search(ModelSet::standard), at("../../models"));
}

TEST_F(ModelSearchTest, WorkingFolderBeatsTheExecutablesFolder) {
  set_at("app/bin/resources/models");
  set_at("work/a/b/models");
  EXPECT_EQ(search(ModelSet::standard), at("../models"));
}

TEST_F(ModelSearchTest, BesideTheExecutableResourcesFirstThenUpwards) {
  set_at("models");  // above the executable's folder, at the tree's root
  EXPECT_EQ(search(ModelSet::standard), at(root_ / "models"));
  set_at("app/bin/models");
  EXPECT_EQ(search(ModelSet::standard), at(root_ / "app/bin/models"));
  set_at("app/bin/resources/models");
  EXPECT_EQ(search(ModelSet::standard), at(root_ / "app/bin/resources/models"));
  // Without the executable's path only the working folder is searched.
  EXPECT_EQ(search_model_files(ModelSet::standard, std::nullopt), std::nullopt);
}

TEST_F(ModelSearchTest, SmallerSetLivesInSmall) {
  set_at("work/a/b/c/models");  // standard set only
  set_at("work/a/b/models/small");
  EXPECT_EQ(search(ModelSet::small), at("../models/small"));
  EXPECT_EQ(search(ModelSet::standard), at("models"));
  EXPECT_EQ(find_model_files("models", ModelSet::small), std::nullopt);
  EXPECT_EQ(find_model_files("../models", ModelSet::small), at("../models/small"));
}

TEST_F(ModelSearchTest, NothingFoundNamesTheDefaultPathsForEitherSet) {
  testing::test_log_path();
  for (ModelSet set : {ModelSet::standard, ModelSet::small}) {
    testing::LogTail tail;
    EXPECT_FALSE(load_ocr_engine(set, exe()).has_value());
    EXPECT_EQ(tail.messages(),
              (std::vector<std::string>{
                  std::string("Loading ") + (set == ModelSet::small ? "ultra-fast" : "standard") +
                      " OCR model.",
                  "OCR model files were not found. Checked paths ending at: det=models/c0.bin, "
                  "rec=models/c1.bin, dict=models/c2.bin."}));
  }
}

// The smaller set asked for, no "small" anywhere: the default paths are used, so a standard
// set in "models" is what gets loaded (here: fails to build from the placeholder files).
TEST_F(ModelSearchTest, SmallerSetWithoutSmallFallsBackToTheDefaultPaths) {
  testing::test_log_path();
  set_at("work/a/b/c/models");
  testing::LogTail tail;
  EXPECT_FALSE(load_ocr_engine(ModelSet::small, exe()).has_value());
  auto messages = tail.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Loading ultra-fast OCR model.");
  EXPECT_EQ(messages[1], "Loading PaddleOCR v6 ONNX models from models/c0.bin.");
  EXPECT_EQ(messages[2].rfind("Failed to initialize OCR engine: ", 0), 0u) << messages[2];
}

}  // namespace
}  // namespace velmora
