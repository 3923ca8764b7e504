/*
 * Loads an ONNX model into an ONNX Runtime session and runs named float arrays through it. Loading
 * prepares options, creates the session and reads its declared ports into one SessionSlot. A run
 * takes the slot's lock, wraps the caller's arrays as runtime tensors and asks for every declared
 * output; it then either copies the outputs into owned vectors or shows the first one in place to
 * a visitor. Runs on one session are therefore serial, and an exception other than std::bad_alloc
 * that leaves a run under the lock makes later runs fail. Ordinary failures come back as
 * EngineError values.
 */
#include "core/inference/model_session.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <new>

#include "core/inference/cuda_launch_blocking.h"
#include "core/inference/ort_runtime.h"
#include "core/inference/run_stats.h"

namespace vorn_ocr_core {

// One runtime session with the descriptions of its declared inputs and outputs, guarded by a lock.
class SessionSlot {
 public:
  std::mutex mutex;
  // Set by SlotGuard and not cleared again; from then on a run answers with lock_error.
  bool poisoned = false;  // guarded by mutex
  ort::SessionOwner session;
  // Filled once by open_slot. Runs pass pointers into the output names to the runtime and match
  // results to them by index, so neither the vectors nor their order may change afterwards.
  std::vector<TensorDescription> inputs;
  std::vector<TensorDescription> outputs;
};

namespace {

constexpr std::string_view kDefaultInputName = "x";
constexpr std::string_view kDefaultModelName = "unknown_model";

// Holds a slot's lock for one run. If the run is left by an exception while the lock is held,
// the slot is poisoned: its session may be half-way through something nobody finished.
class SlotGuard {
 public:
  // Takes the lock, and notes how many exceptions are already in flight. A guard created while
  // another exception unwinds starts at 1 and leaves at 1, so it does not poison; starting at 0
  // and leaving at 1 means this run threw.
  explicit SlotGuard(SessionSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() {
    // Runs before lock_ is destroyed, so the flag is written while the mutex is still held.
    if (std::uncaught_exceptions() > exceptions_at_entry_) slot_.poisoned = true;
  }

 private:
  SessionSlot& slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// ---- session options --------------------------------------------------------------------------

class OrtOptionsTarget final : public SessionOptionsTarget {
 public:
  // Borrows the options, so their owner must outlive this object. Each setter makes one runtime
  // call and returns its failure; an empty optional means it worked.
  explicit OrtOptionsTarget(OrtSessionOptions* options) : o_(options) {}
  std::optional<RuntimeError> set_intra_op_threads(int32_t n) override {
    return ort::check(ort::api().SetIntraOpNumThreads(o_, n));
  }
  std::optional<RuntimeError> set_inter_op_threads(int32_t n) override {
    return ort::check(ort::api().SetInterOpNumThreads(o_, n));
  }
  std::optional<RuntimeError> set_execution_mode(int mode) override {
    return ort::check(ort::api().SetSessionExecutionMode(o_, static_cast<::ExecutionMode>(mode)));
  }
  std::optional<RuntimeError> set_graph_optimization_level(int level) override {
    return ort::check(ort::api().SetSessionGraphOptimizationLevel(
        o_, static_cast<GraphOptimizationLevel>(level)));
  }
  std::optional<RuntimeError> set_log_severity_level(int level) override {
    return ort::check(ort::api().SetSessionLogSeverityLevel(o_, level));
  }
  std::optional<RuntimeError> set_log_verbosity_level(int level) override {
    return ort::check(ort::api().SetSessionLogVerbosityLevel(o_, level));
  }
  std::optional<RuntimeError> set_memory_pattern(bool enabled) override {
    return ort::check(enabled ? ort::api().EnableMemPattern(o_) : ort::api().DisableMemPattern(o_));
  }
  std::optional<RuntimeError> add_config_entry(const std::string& key,
                                               const std::string& value) override {
    return ort::check(ort::api().AddSessionConfigEntry(o_, key.c_str(), value.c_str()));
  }
  std::optional<RuntimeError> register_cpu_provider() override {
    // The CPU provider is always present; registering it here only turns its arena off.
    return ort::check(ort::api().DisableCpuMemArena(o_));
  }

 private:
  OrtSessionOptions* o_;
};

// The runtime's CPU arena keeps every block it ever took, and a recognition batch's output
// alone can be hundreds of megabytes: a resident engine would hold its largest call's memory
// until it exits. Sessions allocate through the engine's shared allocator instead, whose kept
// blocks go back when a call is over (release_free_memory). Allocation does not change what is
// computed.
Result<ort::SessionOptionsOwner> new_session_options() {
  // The runtime has to be ready before the first use of ort::api().
  if (auto e = ort::ensure_runtime()) return EngineError::Session{std::move(*e)};
  ort::SessionOptionsOwner options;
  if (auto e = ort::check(ort::api().CreateSessionOptions(options.out())))
    return EngineError::Session{std::move(*e)};
  // Asked for only when the shared allocator was registered; otherwise the session is left with
  // its own allocation settings.
  if (ort::shared_allocator_registered()) {
    if (auto e = ort::check(
            ort::api().AddSessionConfigEntry(options.get(), "session.use_env_allocators", "1")))
      return EngineError::Session{std::move(*e)};
  }
  return options;
}

// ---- declared inputs and outputs --------------------------------------------------------------

std::optional<RuntimeError> describe(OrtTypeInfo* info, TensorDescription& d) {
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  if (auto e = ort::check(ort::api().GetOnnxTypeFromTypeInfo(info, &kind))) return e;
  // A port that is not a tensor gets a type word and no dimensions, and still counts as success.
  // Such a model can be loaded; a run fails later if one of its outputs cannot be extracted.
  if (kind != ONNX_TYPE_TENSOR) {
    switch (kind) {
      case ONNX_TYPE_SEQUENCE:
        d.element_type = "sequence";
        break;
      case ONNX_TYPE_MAP:
        d.element_type = "map";
        break;
      case ONNX_TYPE_OPTIONAL:
        d.element_type = "optional";
        break;
      case ONNX_TYPE_SPARSETENSOR:
        d.element_type = "sparse tensor";
        break;
      default:
        d.element_type = "unknown";
        break;
    }
    return std::nullopt;
  }
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by `info`
  if (auto e = ort::check(ort::api().CastTypeInfoToTensorInfo(info, &tensor))) return e;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto e = ort::check(ort::api().GetTensorElementType(tensor, &type))) return e;
  d.element_type = ort::element_type_name(type);
  size_t rank = 0;
  if (auto e = ort::check(ort::api().GetDimensionsCount(tensor, &rank))) return e;
  // The vector must have its full length before GetDimensions writes into it. A dimension the
  // model leaves open is reported by the runtime as -1.
  d.dims.assign(rank, 0);
  if (rank) {
    if (auto e = ort::check(ort::api().GetDimensions(tensor, d.dims.data(), rank))) return e;
  }
  return std::nullopt;
}

// One routine serves both directions; outputs picks the matching runtime calls. Ports are appended
// in the runtime's index order. On failure, those already read stay in out, and open_slot then
// drops the whole slot.
std::optional<RuntimeError> read_ports(OrtSession* session, bool outputs,
                                       std::vector<TensorDescription>& out) {
  const OrtApi& api = ort::api();
  OrtAllocator* allocator = nullptr;
  if (auto e = ort::check(api.GetAllocatorWithDefaultOptions(&allocator))) return e;
  size_t count = 0;
  if (auto e = ort::check(outputs ? api.SessionGetOutputCount(session, &count)
                                  : api.SessionGetInputCount(session, &count)))
    return e;
  for (size_t i = 0; i < count; ++i) {
    TensorDescription d;
    ort::AllocatedText name;
    if (auto e = ort::check(outputs ? api.SessionGetOutputName(session, i, allocator, name.out())
                                    : api.SessionGetInputName(session, i, allocator, name.out())))
      return e;
    d.name = name.str();
    ort::TypeInfoOwner info;
    if (auto e = ort::check(outputs ? api.SessionGetOutputTypeInfo(session, i, info.out())
                                    : api.SessionGetInputTypeInfo(session, i, info.out())))
      return e;
    if (auto e = describe(info.get(), d)) return e;
    out.push_back(std::move(d));
  }
  return std::nullopt;
}

// ---- inputs -----------------------------------------------------------------------------------

template <size_t N>
constexpr std::string_view array_kind() {
  if constexpr (N == 2)
    return "Array2";
  else if constexpr (N == 3)
    return "Array3";
  else
    return "Array4";
}

template <size_t N>
Result<ort::ValueOwner> to_runtime_tensor(const NdArray<float, N>& array) {
  constexpr std::string_view kind = array_kind<N>();
  // The runtime takes a bare pointer and a shape and reads the elements in row-major order, so a
  // transposed or strided array would be read wrongly.
  if (!array.is_standard_layout())
    return invalid_input(std::string(kind) + " tensor is not contiguous in memory");
  auto failed = [&](const RuntimeError& e) {
    return invalid_input("Failed to create " + std::string(kind) + " TensorRef: " + e.message());
  };
  const OrtApi& api = ort::api();
  ort::MemoryInfoOwner memory;
  if (auto e =
          ort::check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, memory.out())))
    return failed(*e);
  int64_t dims[N];
  for (size_t a = 0; a < N; ++a) dims[a] = static_cast<int64_t>(array.dim(a));
  ort::ValueOwner value;
  // The runtime only reads input tensors; its API just has no const overload.
  void* data = const_cast<float*>(array.data());
  // The value borrows the array's memory and does not copy it, so the array must stay alive until
  // the run is over. The length is in bytes: 1 x 3 x 48 x 320 is 46080 floats, or 184320 bytes.
  if (auto e = ort::check(
          api.CreateTensorWithDataAsOrtValue(memory.get(), data, array.size() * sizeof(float), dims,
                                             N, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, value.out())))
    return failed(*e);
  return value;
}

struct SessionInputs {
  // Borrowed from the strings in the caller's input list, which must outlive this struct.
  std::vector<const char*> names;
  std::vector<ort::ValueOwner> owners;
  // The same tensors as owners, as plain pointers in the array form that Run takes; index i means
  // the same input in all three vectors.
  std::vector<const OrtValue*> values;
};

Result<SessionInputs> build_session_inputs(const std::vector<NamedInput>& inputs) {
  SessionInputs out;
  for (const auto& [name, input] : inputs) {
    Result<ort::ValueOwner> value =
        std::visit([](const auto& ref) { return to_runtime_tensor(ref.get()); }, input.value());
    if (!value) return std::move(value).error();
    out.names.push_back(name.c_str());
    out.owners.push_back(std::move(value).value());
  }
  for (const auto& v : out.owners) out.values.push_back(v.get());
  return out;
}

std::string inference_context(const std::vector<NamedInput>& inputs) {
  std::string names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i) names += ", ";
    names += inputs[i].first;
  }
  return "ONNX Runtime inference failed with inputs: " + names;
}

// ---- outputs ----------------------------------------------------------------------------------

struct TensorData {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> dims;
  size_t count = 0;
  void* data = nullptr;  // owned by the value; null when count is 0
};

// The element type, dimensions and data of a tensor value, or the reason it cannot be had.
std::variant<TensorData, std::string> inspect(OrtValue* value) {
  const OrtApi& api = ort::api();
  int is_tensor = 0;
  if (auto e = ort::check(api.IsTensor(value, &is_tensor))) return e->message();
  if (!is_tensor) return std::string("the value is not a tensor");
  ort::TypeInfoOwner info;
  if (auto e = ort::check(api.GetTypeInfo(value, info.out()))) return e->message();
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (auto e = ort::check(api.CastTypeInfoToTensorInfo(info.get(), &tensor))) return e->message();
  if (!tensor) return std::string("the value is not a tensor");
  TensorData t;
  if (auto e = ort::check(api.GetTensorElementType(tensor, &t.type))) return e->message();
  size_t rank = 0;
  if (auto e = ort::check(api.GetDimensionsCount(tensor, &rank))) return e->message();
  t.dims.assign(rank, 0);
  if (rank) {
    if (auto e = ort::check(api.GetDimensions(tensor, t.dims.data(), rank))) return e->message();
  }
  // Starts at 1 so that a scalar counts as one element. A shape { 1, 40, 97 } gives 3880, and a
  // zero or negative dimension makes the count 0.
  t.count = 1;
  for (int64_t d : t.dims) t.count *= static_cast<size_t>(d < 0 ? 0 : d);
  // An empty tensor keeps data null and is still a success; a null pointer is refused only when
  // there should be elements.
  if (t.count) {
    if (auto e = ort::check(api.GetTensorMutableData(value, &t.data))) return e->message();
    if (!t.data) return std::string("the tensor has no data");
  }
  return t;
}

template <class Out, class In>
std::vector<Out> copy_as(const TensorData& t) {
  // Copies out of memory that the runtime's value owns, since the result has to outlive that
  // value. An empty tensor gives an empty vector, and its null pointer is not read.
  std::vector<Out> out(t.count);
  const In* in = static_cast<const In*>(t.data);
  for (size_t i = 0; i < t.count; ++i) out[i] = static_cast<Out>(in[i]);
  return out;
}

std::optional<TensorOutput> extract_output(OrtValue* value) {
  auto inspected = inspect(value);
  auto* t = std::get_if<TensorData>(&inspected);
  // The reason from inspect is not passed on, so run_on_slot reports a value that could not be
  // read and an unsupported type with the same message.
  if (!t) return std::nullopt;
  Shape shape(t->dims.begin(), t->dims.end());
  switch (t->type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return TensorOutput::F32{std::move(shape), copy_as<float, float>(*t)};
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return TensorOutput::I64{std::move(shape), copy_as<int64_t, int64_t>(*t)};
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      // The runtime's 32-bit integers are widened, so callers meet a single integer type.
      return TensorOutput::I64{std::move(shape), copy_as<int64_t, int32_t>(*t)};
    default:
      return std::nullopt;
  }
}

}  // namespace

// ---- TensorInput / TensorOutput ---------------------------------------------------------------

Shape tensor_input_shape(const TensorInput& input) {
  return std::visit([](const auto& ref) { return shape_of(ref.get().shape()); }, input.value());
}

const Shape& TensorOutput::shape() const {
  return std::visit([](const auto& v) -> const Shape& { return v.shape; }, value_);
}

// ---- ModelSession -----------------------------------------------------------------------------

ModelSession::ModelSession(ModelSession&& other) noexcept
    : slot_(std::move(other.slot_)),
      input_name_(std::move(other.input_name_)),
      model_path_(std::move(other.model_path_)),
      model_name_(std::move(other.model_name_)) {}

ModelSession& ModelSession::operator=(ModelSession&& other) noexcept {
  // Assigning an object to itself must not move its members onto themselves. After a real move
  // other has no slot, and its run calls answer with moved_from_error.
  if (this != &other) {
    slot_ = std::move(other.slot_);
    input_name_ = std::move(other.input_name_);
    model_path_ = std::move(other.model_path_);
    model_name_ = std::move(other.model_name_);
  }
  return *this;
}

// Defined where SessionSlot is complete, because deleting the slot needs its full definition.
ModelSession::~ModelSession() = default;

namespace {

// Creates the runtime session from the file with prepared options; the record's fields are set
// by the caller.
Result<std::unique_ptr<SessionSlot>> open_slot(const std::filesystem::path& model_path,
                                               OrtSessionOptions* options,
                                               std::string_view suggestion) {
  // The slot owns everything from here on, so any early return below also closes a session that
  // was already created.
  auto slot = std::make_unique<SessionSlot>();
  auto load_failed = [&](RuntimeError e) {
    return model_load_error(model_path, "failed to create ONNX session", suggestion, std::move(e));
  };
  // A failure to create the session and a failure to read its ports end in the same load error,
  // which carries the path, the suggestion and the runtime's error as source.
  if (auto e = ort::check(
          ort::api().CreateSession(ort::env(), model_path.c_str(), options, slot->session.out())))
    return load_failed(std::move(*e));
  if (auto e = read_ports(slot->session.get(), false, slot->inputs))
    return load_failed(std::move(*e));
  if (auto e = read_ports(slot->session.get(), true, slot->outputs))
    return load_failed(std::move(*e));
  return slot;
}

}  // namespace

Result<ModelSession> ModelSession::create(const std::filesystem::path& model_path,
                                          std::optional<std::string> input_name) {
  VORN_TRY(ort::SessionOptionsOwner options, new_session_options());
  // This path takes no configuration: the log severity is fixed, and the other options stay as
  // new_session_options left them.
  if (auto e = ort::check(ort::api().SetSessionLogSeverityLevel(options.get(), 3)))
    return EngineError::Session{std::move(*e)};
  VORN_TRY(std::unique_ptr<SessionSlot> slot,
           open_slot(model_path, options.get(),
                     "verify model path and compatibility with selected execution providers"));
  ModelSession s;
  s.slot_ = std::move(slot);
  s.input_name_ = input_name ? std::move(*input_name) : std::string(kDefaultInputName);
  s.model_path_ = model_path;
  s.model_name_ = std::string(kDefaultModelName);
  return s;
}

Result<ModelSession> ModelSession::with_config(const CommonModelConfig& config,
                                               const std::filesystem::path& model_path,
                                               std::optional<std::string> input_name) {
  // Decided before any options exist, and kept even when the creation fails later.
  apply_cuda_launch_blocking_rule(config);
  VORN_TRY(ort::SessionOptionsOwner options, new_session_options());
  // The target points into options, which stay owned here and are used once more by open_slot.
  OrtOptionsTarget target(options.get());
  if (auto e = configure_session_options(target, config.session_config))
    return EngineError::Session{std::move(*e)};
  VORN_TRY(std::unique_ptr<SessionSlot> slot,
           open_slot(model_path, options.get(), "check device/EP configuration and model file"));
  ModelSession s;
  s.slot_ = std::move(slot);
  s.input_name_ = input_name ? std::move(*input_name) : std::string(kDefaultInputName);
  s.model_path_ = model_path;
  s.model_name_ = config.model_name ? *config.model_name : std::string(kDefaultModelName);
  return s;
}

std::vector<std::string> ModelSession::session_output_names() const {
  std::vector<std::string> names;
  for (const TensorDescription& d : declared_outputs()) names.push_back(d.name);
  return names;
}

namespace {
// A moved-from session needs something to refer to, and a reference to a temporary would dangle;
// this one lasts until the program ends.
const std::vector<TensorDescription> kNoDescriptions;
}  // namespace

const std::vector<TensorDescription>& ModelSession::declared_inputs() const {
  // No lock is taken: open_slot fills the list before the session is handed out, and runs only
  // read it.
  return slot_ ? slot_->inputs : kNoDescriptions;
}
const std::vector<TensorDescription>& ModelSession::declared_outputs() const {
  return slot_ ? slot_->outputs : kNoDescriptions;
}

namespace {

// A moved-from session has no runtime session left.
EngineError moved_from_error(const std::string& model_name) {
  return invalid_input("Model '" + model_name + "': the session has been moved away");
}

// The text numbers the session as the first of one: the model's only runtime session.
EngineError lock_error(const std::string& model_name) {
  return invalid_input("Model '" + model_name +
                       "': Failed to acquire session lock for session 0/1");
}

// Memory ran out around a run; the session itself is as it was.
EngineError out_of_memory_error(const std::string& model_name) {
  return invalid_input("Model '" + model_name + "': out of memory while running inference");
}

// Runs the session on the converted inputs, asking for every declared output.
Result<std::vector<ort::ValueOwner>> run_session(SessionSlot& slot, const SessionInputs& inputs,
                                                 const std::vector<const char*>& output_names,
                                                 const std::string& model_name, Shape first_shape,
                                                 std::string context) {
  // Null entries ask the runtime to allocate the outputs itself; it writes one pointer per
  // requested name, in the same order.
  std::vector<OrtValue*> raw(output_names.size(), nullptr);
  const auto started = std::chrono::steady_clock::now();
  auto status = ort::check(ort::api().Run(slot.session.get(), nullptr, inputs.names.data(),
                                          inputs.values.data(), inputs.values.size(),
                                          output_names.data(), output_names.size(), raw.data()));
  // The time is counted before the status is looked at, so failed runs add to the total as well.
  run_stats::add_run_nanoseconds(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count()));
  std::vector<ort::ValueOwner> values;
  values.reserve(raw.size());
  // Ownership is taken before the status is checked, so that anything written to raw by a failing
  // run is released too.
  for (OrtValue* v : raw) values.emplace_back(v);
  // first_shape and context are used only here, and the batch index is reported as 0.
  if (status)
    return model_inference_error(model_name, "forward_pass", std::move(first_shape),
                                 std::move(context), 0, std::move(*status));
  return values;
}

}  // namespace

Result<NamedOutputs> ModelSession::run(const std::vector<NamedInput>& inputs) const {
  if (inputs.empty()) return invalid_input("No inputs provided for inference");
  // Shape and text for a possible error are prepared before the lock is taken, which keeps them
  // out of the time other runs wait. inputs cannot be empty here, so front() is valid.
  Shape first_shape = tensor_input_shape(inputs.front().second);
  std::string context = inference_context(inputs);

  if (!slot_) return moved_from_error(model_name_);
  SessionSlot& slot = *slot_;
  {
    // The try block sits inside the guard's scope: a std::bad_alloc is caught and finished before
    // the guard is destroyed, so the exception count is back at its entry value and the slot is
    // not poisoned. An exception of another type passes through the guard and poisons it.
    SlotGuard guard(slot);
    if (slot.poisoned) return lock_error(model_name_);
    try {
      return run_on_slot(slot, inputs, std::move(first_shape), std::move(context));
    } catch (const std::bad_alloc&) {
      // Only the inputs and outputs around the runtime's call allocate here, and the session
      // is not changed by a run: it stays usable, so the slot is let go unmarked.
    }
  }
  return out_of_memory_error(model_name_);
}

Result<NamedOutputs> ModelSession::run_on_slot(SessionSlot& slot,
                                               const std::vector<NamedInput>& inputs,
                                               Shape first_shape, std::string context) const {
  std::vector<const char*> output_names;
  for (const TensorDescription& d : slot.outputs) output_names.push_back(d.name.c_str());
  VORN_TRY(SessionInputs session_inputs, build_session_inputs(inputs));
  VORN_TRY(std::vector<ort::ValueOwner> values,
           run_session(slot, session_inputs, output_names, model_name_, std::move(first_shape),
                       std::move(context)));

  NamedOutputs outputs;
  outputs.reserve(values.size());
  // values[i] belongs to slot.outputs[i], because the names were requested in that order. Each
  // output is copied before values is destroyed, and a single unsupported one fails the whole run
  // without a partial result.
  for (size_t i = 0; i < values.size(); ++i) {
    std::optional<TensorOutput> out = extract_output(values[i].get());
    if (!out)
      return invalid_input("Model '" + model_name_ + "': Unsupported output type for tensor '" +
                           slot.outputs[i].name + "'. Only f32, i64, and i32 are supported.");
    outputs.emplace_back(slot.outputs[i].name, std::move(*out));
  }
  return outputs;
}

Result<void> ModelSession::run_3d_with(
    const std::vector<NamedInput>& inputs,
    const std::function<void(ArrayView<const float, 3>)>& visit) const {
  if (inputs.empty()) return invalid_input("No inputs provided for inference");

  if (!slot_) return moved_from_error(model_name_);
  SessionSlot& slot = *slot_;
  {
    SlotGuard guard(slot);
    if (slot.poisoned) return lock_error(model_name_);
    try {
      // visit runs with the slot locked. It must not call back into this session, since std::mutex
      // cannot be taken twice by one thread, and an exception from it other than std::bad_alloc
      // poisons the slot.
      return run_3d_on_slot(slot, inputs, visit);
    } catch (const std::bad_alloc&) {
      // As in run(): the session is unchanged, so the slot stays usable.
    }
  }
  return out_of_memory_error(model_name_);
}

Result<void> ModelSession::run_3d_on_slot(
    SessionSlot& slot, const std::vector<NamedInput>& inputs,
    const std::function<void(ArrayView<const float, 3>)>& visit) const {
  // The code below takes the first value, which needs at least one declared output.
  if (slot.outputs.empty())
    return invalid_input("Model '" + model_name_ + "': no declared outputs");

  std::vector<const char*> output_names;
  for (const TensorDescription& d : slot.outputs) output_names.push_back(d.name.c_str());
  VORN_TRY(SessionInputs session_inputs, build_session_inputs(inputs));
  VORN_TRY(std::vector<ort::ValueOwner> values,
           run_session(slot, session_inputs, output_names, model_name_,
                       tensor_input_shape(inputs.front().second), inference_context(inputs)));

  auto inspected = inspect(values.front().get());
  if (auto* reason = std::get_if<std::string>(&inspected))
    return invalid_input("Model '" + model_name_ +
                         "': failed to extract f32 first output: " + *reason);
  const TensorData& t = std::get<TensorData>(inspected);
  if (t.type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return invalid_input(
        "Model '" + model_name_ +
        "': failed to extract f32 first output: data type mismatch: expected f32, got " +
        ort::element_type_name(t.type));
  // run_3d serves the CRNN recogniser alone: its output checks name that model.
  if (t.dims.size() != 3)
    return invalid_input("CRNN: expected 3D output (batch, time, vocab), got shape " +
                         format_shape(Shape(t.dims.begin(), t.dims.end())));
  // The rank was checked above, so the three indexes exist. For { 2, 40, 97 } the view must cover
  // 7760 floats, and from_shape answers a ShapeError if dims and length do not fit.
  const Dims<3> dims{static_cast<size_t>(t.dims[0]), static_cast<size_t>(t.dims[1]),
                     static_cast<size_t>(t.dims[2])};
  auto view = ArrayView<const float, 3>::from_shape(
      dims, std::span<const float>(static_cast<const float*>(t.data), t.count));
  if (auto* e = std::get_if<ShapeError>(&view))
    return invalid_input("CRNN: failed to view output as 3D array: " + e->display());
  // The view points into memory owned by values, which is released when this function returns, so
  // the visitor must copy what it wants to keep.
  visit(std::get<ArrayView<const float, 3>>(view));
  return {};
}

// ---- output conversion ------------------------------------------------------------------------

namespace {

template <size_t N>
Result<NdArray<float, N>> output_to_array(TensorOutput output) {
  // Takes the output by value so that the float buffer can be moved into the array instead of
  // copied.
  TensorOutput::Variant value = std::move(output).value();
  auto* f = std::get_if<TensorOutput::F32>(&value);
  if (!f) return invalid_input("Expected f32 tensor, got i64");
  // Must come before the loop that indexes shape up to N: { 3, 48, 320 } asked for as 4D is
  // refused here with its shape in the message.
  if (f->shape.size() != N)
    return invalid_input("Expected " + std::to_string(N) + "D tensor, got " +
                         std::to_string(f->shape.size()) + "D with shape " +
                         format_shape(f->shape));
  // The element count implied by the shape, so { 2, 3 } must come with 6 values and a shape with a
  // zero with none.
  uint64_t product = 1;
  for (uint64_t d : f->shape) product *= d;  // wraps, as the check it guards allows
  if (product != f->data.size())
    return invalid_input("Data length mismatch: expected " + std::to_string(product) + ", got " +
                         std::to_string(f->data.size()));
  Dims<N> dims{};
  for (size_t a = 0; a < N; ++a) dims[a] = static_cast<size_t>(f->shape[a]);
  auto array = NdArray<float, N>::from_shape_vec(dims, std::move(f->data));
  if (auto* e = std::get_if<ShapeError>(&array)) return EngineError::Tensor{*e};
  return std::move(std::get<NdArray<float, N>>(array));
}

}  // namespace

Result<Array2> output_to_array2(TensorOutput output) {
  return output_to_array<2>(std::move(output));
}
Result<Array4> output_to_array4(TensorOutput output) {
  return output_to_array<4>(std::move(output));
}

}  // namespace vorn_ocr_core
