// The shell's side of the page bridge: one message per call, {op, ...}, answered with JSON
// text or rejected with an error text. Ops that pages may not use are refused here.
#include <cstdio>

#include "app.h"
#include "opener.h"
#include "rules.h"
#include "store_bridge.h"
#include "window.h"

namespace velmora_desktop {

namespace {

using velmora_shell::CommandReply;
using velmora_shell::JsonText;

using ReplyRef = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Answers one bridge message exactly once, on the main thread, whichever thread answers; an
// answer that never comes rejects the call when the last copy of the answerer goes.
class ReplySlot {
 public:
  ReplySlot(App& app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(app),
        reply_(std::make_shared<ReplyRef>(webkit_script_message_reply_ref(reply))),
        context_(std::make_shared<GRef<JSCContext>>(GRef<JSCContext>::take_new_ref(context))) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (answered_.exchange(true)) return;
    app_.queue().run_or_post([reply = reply_] {
      webkit_script_message_reply_return_error_message(reply->get(),
                                                       "the call ended without an answer");
      reply->reset();
    });
  }

  // The first answer goes to the page.
  void answer(CommandReply reply) {
    if (answered_.exchange(true)) return;
    app_.queue().run_or_post([target = reply_, context = context_, reply = std::move(reply)] {
      if (reply.ok()) {
        GRef<JSCValue> value(jsc_value_new_string(context->get(), reply.value().text.c_str()));
        webkit_script_message_reply_return_value(target->get(), value.get());
      } else {
        webkit_script_message_reply_return_error_message(target->get(), reply.error().c_str());
      }
      // Answered: the page's reply and its context are let go of here, on the main thread.
      target->reset();
      context->reset();
    });
  }

 private:
  App& app_;
  // Shared with the task that answers on the main thread, which may outlive this slot (the main
  // queue's tasks are copyable functions, so the owners travel as shared pointers).
  std::shared_ptr<ReplyRef> reply_;
  std::shared_ptr<GRef<JSCContext>> context_;
  std::atomic<bool> answered_{false};
};

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::string* string_field(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// One bridge call as its handler sees it: the message and the two ways to answer it.
struct BridgeCall {
  const nlohmann::json& message;
  std::shared_ptr<ReplySlot> slot;

  void ok(std::string text) const { slot->answer(JsonText{std::move(text)}); }
  void fail(std::string text) const { slot->answer(CommandReply::failure(std::move(text))); }
};

}  // namespace

// The handlers of the operations pages may call, one per operation.
struct Window::Bridge {
  static void ready(Window& w, const BridgeCall& call) {
    w.page_ready_ = true;
    std::vector<std::string> scripts;
    scripts.swap(w.pending_scripts_);
    for (std::string& script : scripts) w.run_in_page(std::move(script));
    w.reveal_.page_ready();
    w.ask_page_for_frame();
    w.prepaint();
    call.ok("null");
  }

  static void colour(Window& w, const BridgeCall& call) {
    if (const std::string* colour = string_field(call.message, "colour")) {
      w.take_page_colour(*colour);
    }
    call.ok("null");
  }

  static void console(Window& w, const BridgeCall& call) {
    const std::string* level = string_field(call.message, "level");
    const std::string* text = string_field(call.message, "text");
    std::fprintf(stderr, "[%s] console.%s: %s\n", w.settings_.label.c_str(),
                 level ? level->c_str() : "log", text ? text->c_str() : "");
    call.ok("null");
  }

  static void invoke(Window& w, const BridgeCall& call) {
    const nlohmann::json& message = call.message;
    const std::string* name = string_field(message, "cmd");
    if (name == nullptr) return call.fail("a command call needs a command name");
    velmora_shell::CommandArgs args;
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
      std::vector<uint8_t> raw;
      raw.reserve(bytes->size());
      for (const auto& b : *bytes)
        raw.push_back(static_cast<uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0));
      args = std::move(raw);
    } else {
      const std::string* text = string_field(message, "args");
      nlohmann::json parsed =
          text != nullptr ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json::object();
      if (parsed.is_discarded()) return call.fail("the arguments of " + *name + " are not JSON");
      args = std::move(parsed);
    }
    w.app_.dispatch_command(w.settings_.label, *name, std::move(args),
                            [slot = call.slot](CommandReply r) { slot->answer(std::move(r)); });
  }

  static void emit(Window& w, const BridgeCall& call) {
    const std::string* name = string_field(call.message, "name");
    const std::string* payload = string_field(call.message, "payload");
    if (name == nullptr || payload == nullptr || !nlohmann::json::accept(*payload)) {
      return call.fail("an event needs a name and a JSON payload");
    }
    if (!page_may_emit(w.app_.context(), w.settings_.label, *name)) {
      // Only a fault in the page's script sends another's event: it reaches no page.
      w.app_.log("Refused the event " + *name + " from the window " + w.settings_.label);
      return call.fail("the event " + *name + " may not be sent from the window " +
                       w.settings_.label);
    }
    w.app_.emit_on_main(*name, *payload);
    call.ok("null");
  }

  static void inner_size(Window& w, const BridgeCall& call) {
    w.refresh_snapshot();
    WindowSnapshot s = w.snapshot();
    call.ok(json_text({{"width", s.inner_width}, {"height", s.inner_height}}));
  }

  static void scale_factor(Window& w, const BridgeCall& call) {
    call.ok(json_text(w.snapshot().scale));
  }

  static void set_backdrop(Window& w, const BridgeCall& call) {
    const std::string* address = string_field(call.message, "address");
    if (address == nullptr) return call.fail("a backdrop needs an address, or \"\" for none");
    if (auto why = w.set_backdrop(*address)) {
      w.app_.log("Window " + w.settings_.label + " paints no backdrop for " + *address + ": " +
                 *why);
      return call.ok("false");
    }
    call.ok("true");
  }

  static void start_dragging(Window& w, const BridgeCall& call) {
    w.start_dragging();
    call.ok("null");
  }

  static void open_url(Window& w, const BridgeCall& call) {
    const std::string* url = string_field(call.message, "url");
    if (url == nullptr || !opener_allows(w.app_.context().opener_scope, *url)) {
      return call.fail("opening " + (url ? *url : std::string("that address")) + " is not allowed");
    }
    velmora_shell::Status opened = open_with_system(*url);
    if (!opened) return call.fail(opened.error());
    call.ok("null");
  }

  // Nothing of these calls is logged: their values carry the sign-in session, which only the
  // main window's page keeps.
  static void store(Window& w, const BridgeCall& call) {
    if (w.settings_.label != w.app_.context().main_window) {
      return call.fail("the protected store is not available to this window");
    }
    serve_store_call(call.message,
                     [slot = call.slot](CommandReply r) { slot->answer(std::move(r)); });
  }

  using Handler = void (*)(Window&, const BridgeCall&);

  // The handler of `op`; the store's operations share one. Null for an operation that pages
  // may not use.
  static Handler find(const std::string& op) {
    struct Operation {
      std::string_view op;
      Handler handler;
    };
    static constexpr Operation kOperations[] = {
        {"ready", &ready},
        {"colour", &colour},
        {"console", &console},
        {"invoke", &invoke},
        {"event.emit", &emit},
        {"window.innerSize", &inner_size},
        {"window.scaleFactor", &scale_factor},
        {"window.setBackdrop", &set_backdrop},
        {"window.startDragging", &start_dragging},
        {"opener.openUrl", &open_url},
    };
    for (const Operation& known : kOperations) {
      if (known.op == op) return known.handler;
    }
    return is_store_call(op) ? &store : nullptr;
  }
};

void Window::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  nlohmann::json message;
  {
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) message = nlohmann::json::parse(text, nullptr, false);
  }
  const BridgeCall call{message,
                        std::make_shared<ReplySlot>(app_, reply, jsc_value_get_context(value))};
  const std::string* op = message.is_object() ? string_field(message, "op") : nullptr;
  if (op == nullptr) return call.fail("not a bridge call");
  Bridge::Handler handler = Bridge::find(*op);
  if (handler == nullptr) return call.fail(*op + " is not allowed");
  handler(*this, call);
}

}  // namespace velmora_desktop
