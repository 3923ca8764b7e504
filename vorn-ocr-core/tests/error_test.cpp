/*
 * Pins the exact texts that engine errors produce, so a change in wording or field order fails
 * here. An error is checked three ways: its one-line display, its structural form with nested
 * fields, and the chain reached through source(). One table drives the engine error variants, and
 * separate tests cover copying, transparent session errors and nested wrapping. The rest checks
 * the pieces those texts are built from: step names, quoting, path display and the configuration
 * errors that turn into engine errors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

using namespace vorn_ocr_core;

namespace {

// One row of the table. The name serves only as the trace label on a failure, so it need not match
// a variant: validation_error, for instance, builds an InvalidInput.
struct VariantCase {
  const char* name;
  EngineError error;
  std::string display;
  std::string structural;
  std::optional<std::string> source_display;  // nullopt: no source
};

// Rows follow one pattern, but some differ on purpose. Session expects no source although it holds
// a runtime error, because that error has no cause. Empty shapes print as [] rather than being
// left out. A suggestion is stored with its lead-in, so the structural form shows "; suggested
// fix: verify model path" and the display can simply append it to the reason.
std::vector<VariantCase> variant_cases() {
  const RuntimeError boom("boom", 1);
  // A braced list copies its elements into the vector, so EngineError has to stay copyable for
  // this table to compile.
  return {
      {"ImageLoad", EngineError::ImageLoad{ImageError("bad png")}, "image load",
       "ImageLoad(ImageError(\"bad png\"))", "bad png"},
      {"Processing", image_processing_error("degenerate quad"),
       "image processing failed: degenerate quad",
       "Processing { kind: ImageProcessing, context: \"degenerate quad\", source: "
       "OpaqueError(\"Image processing "
       "failed\") }",
       "Image processing failed"},
      {"Inference",
       EngineError::Inference{"det", "run failed", box_error(EngineError(invalid_input("x")))},
       "inference failed in model 'det': run failed",
       "Inference { model_name: \"det\", context: \"run failed\", source: InvalidInput { message: "
       "\"x\" } }",
       "invalid input: x"},
      // The display text leaves out the context and the source; the structural form has both.
      {"ModelInference",
       model_inference_error("unknown_model", "forward_pass", {1, 3, 960, 960}, "ctx", 0, boom),
       "model 'unknown_model' inference failed: forward_pass on batch[0] with input shape [1, 3, "
       "960, 960]",
       "ModelInference { model_name: \"unknown_model\", operation: \"forward_pass\", batch_index: "
       "0, input_shape: "
       "[1, 3, 960, 960], context: \"ctx\", source: RuntimeError { message: \"boom\", code: 1, "
       "cause: None } }",
       "boom"},
      {"InvalidInput", invalid_input("m"), "invalid input: m", "InvalidInput { message: \"m\" }",
       std::nullopt},
      {"validation_error", validation_error("Builder", "det_batch", "a value > 0", "0"),
       "invalid input: Validation failed in Builder: field 'det_batch' expected a value > 0, but "
       "got '0'",
       "InvalidInput { message: \"Validation failed in Builder: field 'det_batch' expected a value "
       "> 0, but got "
       "'0'\" }",
       std::nullopt},
      {"ConfigError", EngineError::ConfigError{"m"}, "configuration: m",
       "ConfigError { message: \"m\" }", std::nullopt},
      {"BufferTooSmall", EngineError::BufferTooSmall{10, 4},
       "buffer too small: expected at least 10 bytes, got 4 bytes",
       "BufferTooSmall { expected: 10, actual: 4 }", std::nullopt},
      {"Session", EngineError::Session{RuntimeError("no provider", 1)}, "no provider",
       "Session(RuntimeError { message: \"no provider\", code: 1, cause: None })", std::nullopt},
      {"TensorOperation",
       tensor_operation_error("stack", {}, {}, "batch",
                              ShapeError(ShapeError::Kind::IncompatibleShape)),
       "tensor operation 'stack' failed: expected shape [], got [] in batch",
       "TensorOperation { operation: \"stack\", expected_shape: [], actual_shape: [], context: "
       "\"batch\", source: "
       "ShapeError { repr: IncompatibleShape } }",
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {"TensorOperationShapes",
       tensor_operation_error("stack", {2, 48, 320}, {2, 48}, "rec",
                              ShapeError(ShapeError::Kind::OutOfBounds)),
       "tensor operation 'stack' failed: expected shape [2, 48, 320], got [2, 48] in rec",
       "TensorOperation { operation: \"stack\", expected_shape: [2, 48, 320], actual_shape: [2, "
       "48], context: "
       "\"rec\", source: ShapeError { repr: OutOfBounds } }",
       "ShapeError/OutOfBounds: out of bounds indexing"},
      // Whatever the shape error says, the display text is fixed; its text is reached via the
      // source.
      {"Tensor", EngineError::Tensor{ShapeError(ShapeError::Kind::Overflow)}, "tensor operation",
       "Tensor(ShapeError { repr: Overflow })", "ShapeError/Overflow: arithmetic overflow"},
      {"Io", EngineError::Io{IoError(ENOENT)}, "io",
       "Io(Os { code: 2, message: \"No such file or directory\" })",
       "No such file or directory (os error 2)"},
      {"ModelLoadWithSuggestion",
       model_load_error("m.onnx", "failed to create ONNX session", "verify model path",
                        RuntimeError("no file", 3)),
       "model load failed for 'm.onnx': failed to create ONNX session; suggested fix: verify model "
       "path",
       "ModelLoad { model_path: \"m.onnx\", reason: \"failed to create ONNX session\", suggestion: "
       "\"; suggested "
       "fix: verify model path\", source: Some(RuntimeError { message: \"no file\", code: 3, "
       "cause: None }) }",
       "no file"},
      // Without a suggestion the display ends right after the reason, and the source is None.
      {"ModelLoadBare", model_load_error("m.onnx", "bad", std::nullopt, std::nullopt),
       "model load failed for 'm.onnx': bad",
       "ModelLoad { model_path: \"m.onnx\", reason: \"bad\", suggestion: \"\", source: None }",
       std::nullopt},
  };
}

}  // namespace

// Runs every row through all three checks; a new variant needs only a new row in variant_cases().
TEST(EngineErrorVariants, DisplayStructuralAndSource) {
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.structural(), c.structural);
    // The pointer is used only inside this iteration, while the row that holds the error is still
    // alive.
    const ErrorValue* source = c.error.source();
    if (c.source_display) {
      // The assertion guards the dereference below. It leaves the whole test when it fails, so
      // later rows are not checked in that run, whereas the EXPECT lines let the loop go on.
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->display(), *c.source_display);
    } else {
      // A row without source text demands a null source; an error that answered with itself or
      // with an empty placeholder would fail here.
      EXPECT_EQ(source, nullptr);
    }
  }
}

TEST(EngineErrorVariants, CopiesKeepTheirSources) {
  // Errors are passed up by value; a copy must not lose or dangle its boxed source.
  std::optional<EngineError> copy;
  {
    // Builds a chain of three: the adapter error, the image-processing error inside it, and the
    // opaque error at the bottom. Two levels of boxing are needed to show that a copy holds more
    // than the first source.
    EngineError original = wrap_adapter_error("A", "b", image_processing_error("c"));
    // The original is destroyed at the closing brace, so the checks below can only succeed through
    // what the copy itself keeps alive.
    copy = original;
  }
  ASSERT_NE(copy->source(), nullptr);
  ASSERT_NE(copy->source()->source(), nullptr);
  EXPECT_EQ(copy->source()->source()->display(), "Image processing failed");
}

TEST(EngineErrorSession, IsTransparent) {
  // The runtime error itself must never be answered as the source: only its own cause.
  EngineError with_cause =
      EngineError::Session{RuntimeError("outer", 1, box_error(OpaqueError("inner")))};
  // No prefix is added: the session error shows the runtime error's message as its own. Answering
  // that runtime error as the source as well would print "outer" twice when a caller walks the
  // chain.
  EXPECT_EQ(with_cause.display(), "outer");
  ASSERT_NE(with_cause.source(), nullptr);
  EXPECT_EQ(with_cause.source()->display(), "inner");
  // The chain ends at the innermost error, which is what stops a loop that follows source() until
  // null.
  EXPECT_EQ(with_cause.source()->source(), nullptr);
  // Only the display is transparent; the structural form still names the Session wrapper and
  // prints the cause as Some(...).
  EXPECT_EQ(
      with_cause.structural(),
      "Session(RuntimeError { message: \"outer\", code: 1, cause: Some(OpaqueError(\"inner\")) })");

  // With no cause there is nothing left to answer, so the source is null rather than the "outer"
  // error.
  EngineError without = EngineError::Session{RuntimeError("outer", 1)};
  EXPECT_EQ(without.source(), nullptr);
}

TEST(EngineErrorWrap, NestedAdapterErrorShowsBothKinds) {
  EngineError e =
      wrap_adapter_error("TextRecognitionAdapter", "crop", image_processing_error("bad"));
  // The inner reason "bad" is absent here; it appears only in the structural form or by following
  // the source.
  EXPECT_EQ(e.display(), "adapter execution failed: TextRecognitionAdapter: crop");
  EXPECT_EQ(e.structural(),
            "Processing { kind: AdapterExecution, context: \"TextRecognitionAdapter: crop\", "
            "source: Processing { "
            "kind: ImageProcessing, context: \"bad\", source: OpaqueError(\"Image processing "
            "failed\") } }");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "image processing failed: bad");

  // Wrapping twice nests again, outermost first.
  EngineError twice = wrap_adapter_error("Outer", "stage", e);
  EXPECT_EQ(twice.display(), "adapter execution failed: Outer: stage");
  // rfind with position 0 can match only at the very start, so a result of 0 means "starts with".
  // The tail is left unchecked because the single wrap above already covers it.
  EXPECT_EQ(twice.structural().rfind(
                "Processing { kind: AdapterExecution, context: \"Outer: stage\", source: "
                "Processing { kind: AdapterExecution, context: \"TextRecognitionAdapter: crop\"",
                0),
            0u);
}

// Each step has two spellings, and neither can be derived from the other by one rule:
// PostProcessing displays with a hyphen, and Generic displays as "processing".
TEST(ProcessingStepTexts, DisplayAndVariantName) {
  struct Case {
    ProcessingStep step;
    const char* display;
    const char* name;
  };
  const Case cases[] = {
      {ProcessingStep::TensorOperation, "tensor operation", "TensorOperation"},
      {ProcessingStep::Normalization, "normalization", "Normalization"},
      {ProcessingStep::Resize, "resize", "Resize"},
      {ProcessingStep::ImageProcessing, "image processing", "ImageProcessing"},
      {ProcessingStep::BatchProcessing, "batch processing", "BatchProcessing"},
      {ProcessingStep::PostProcessing, "post-processing", "PostProcessing"},
      {ProcessingStep::PipelineExecution, "pipeline execution", "PipelineExecution"},
      {ProcessingStep::AdapterExecution, "adapter execution", "AdapterExecution"},
      {ProcessingStep::Generic, "processing", "Generic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display(c.step), c.display);
    EXPECT_EQ(variant_name(c.step), c.name);
    // The display is the step text, " failed: " and the context, so Generic gives "processing
    // failed: ctx". The boxed "o" must not show up in it.
    EngineError e = EngineError::Processing{c.step, "ctx", box_error(OpaqueError("o"))};
    EXPECT_EQ(e.display(), std::string(c.display) + " failed: ctx");
  }
}

TEST(QuoteText, EscapesAsTheStructuralFormRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},         // combining acute accent U+0301
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},    // no-break space is not printable
      {"zw\xE2\x80\x8B", "\"zw\\u{200b}\""},  // zero-width space (format character)
      {"it's caf\xC3\xA9 \xE6\x97\xA5", "\"it's caf\xC3\xA9 \xE6\x97\xA5\""},  // unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << c.in;
  // The same rules apply inside every structural form.
  EXPECT_EQ(EngineError(invalid_input("say \"hi\"\n")).structural(),
            "InvalidInput { message: \"say \\\"hi\\\"\\n\" }");
}

// Paths may hold bytes that are not UTF-8, while the display text must be. The truncated case
// splits its literal in two because "\x82a" would otherwise be read as one hex escape.
TEST(PathDisplay, IllFormedBytesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(path_display("models/det.onnx"), "models/det.onnx");
  EXPECT_EQ(path_display("bad\xFF.onnx"), "bad" + fffd + ".onnx");
  // A truncated sequence is one replacement character, and the byte after it survives.
  EXPECT_EQ(path_display("x\xE2\x82"
                         "a"),
            "x" + fffd + "a");
  // ED may only be followed by 80 to 9F, so A0 does not continue it. Each of the three bytes is
  // then ill-formed alone and gets its own replacement, unlike E2 82 above, which is a valid
  // beginning and counts as one.
  EXPECT_EQ(path_display("\xED\xA0\x80"), fffd + fffd + fffd);  // an encoded surrogate is not UTF-8
  // A complete four-byte sequence is well formed and passes through unchanged.
  EXPECT_EQ(path_display("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");

  // The same replacement has to reach a path that is embedded in an error's display.
  EngineError e = model_load_error("m\xFF.onnx", "r", std::nullopt, std::nullopt);
  EXPECT_EQ(e.display(), "model load failed for 'm" + fffd + ".onnx': r");
}

TEST(ConfigValidationErrorTexts, EveryVariant) {
  using C = ConfigValidationError;
  struct Case {
    ConfigValidationError error;
    std::string display;
  };
  // The last argument of InvalidFieldValue and MissingField is appended as it stands, so it brings
  // its own separator, such as " (probability)" or "; required", and an empty one leaves nothing
  // behind. BatchSizeTooLarge takes the actual size first and the limit second.
  const Case cases[] = {
      {C::InvalidBatchSize{}, "batch size must be greater than 0"},
      {C::BatchSizeTooLarge{512, 256},
       "batch size 512 exceeds maximum allowed 256; consider reducing batch size or increasing "
       "memory limits"},
      {C::ModelPathNotFound{"models/x.onnx"},
       "model path does not exist: models/x.onnx; ensure the model file has been downloaded"},
      {C::ModelPathNotFile{"models"},
       "model path 'models' is not a file; expected a .onnx model file"},
      {C::InvalidFieldValue{"thresh", "0..1", "2", " (probability)"},
       "invalid value for field 'thresh': expected 0..1, got 2 (probability)"},
      {C::InvalidFieldValue{"thresh", "0..1", "2", ""},
       "invalid value for field 'thresh': expected 0..1, got 2"},
      {C::MissingField{"model_path", "; required"},
       "missing required configuration field 'model_path'; required"},
      {C::InvalidConfig{"m"}, "invalid configuration: m"},
      {C::ValidationFailed{"m"}, "validation failed: m"},
      {C::ResourceLimitExceeded{"m"}, "resource limit exceeded: m"},
      {C::DependencyError{"m"}, "dependency error: m"},
      {C::TypeMismatch{"m"}, "type mismatch: m"},
      {C::ModelPathNotFound{"bad\xFF"},
       "model path does not exist: bad\xEF\xBF\xBD; ensure the model file has been downloaded"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(ConfigValidationErrorTexts, BecomesConfigErrorCarryingItsText) {
  EngineError e =
      ConfigValidationError(ConfigValidationError::InvalidConfig{"thresh must be in [0, 1]"})
          .to_engine_error();
  // as() answers null for any other variant, so this pins the kind of error and not just its text.
  ASSERT_NE(e.as<EngineError::ConfigError>(), nullptr);
  // Both prefixes stay: the configuration error's full display becomes the message, and the engine
  // error puts "configuration: " in front.
  EXPECT_EQ(e.display(), "configuration: invalid configuration: thresh must be in [0, 1]");
  // The original error survives only as text, so there is no source to follow.
  EXPECT_EQ(e.source(), nullptr);
}
