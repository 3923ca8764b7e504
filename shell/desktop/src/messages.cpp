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

}  // namespace

void Window::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<ReplySlot>(app_, reply, jsc_value_get_context(value));
  auto ok = [&](std::string text) { slot->answer(JsonText{std::move(text)}); };
  auto fail = [&](std::string text) { slot->answer(CommandReply::failure(std::move(text))); };

  nlohmann::json message;
  {
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) message = nlohmann::json::parse(text, nullptr, false);
  }
  const std::string* op = message.is_object() ? string_field(message, "op") : nullptr;
  if (op == nullptr) return fail("not a bridge call");

  if (*op == "ready") {
    page_ready_ = true;
    std::vector<std::string> scripts;
    scripts.swap(pending_scripts_);
    for (std::string& script : scripts) run_in_page(std::move(script));
    frame_asked_ = false;
    ask_page_for_frame();
    return ok("null");
  }
  if (*op == "colour") {
    if (const std::string* colour = string_field(message, "colour")) take_page_colour(*colour);
    return ok("null");
  }
  if (*op == "console") {
    const std::string* level = string_field(message, "level");
    const std::string* text = string_field(message, "text");
    std::fprintf(stderr, "[%s] console.%s: %s\n", settings_.label.c_str(),
                 level ? level->c_str() : "log", text ? text->c_str() : "");
    return ok("null");
  }
  if (*op == "invoke") {
    const std::string* name = string_field(message, "cmd");
    if (name == nullptr) return fail("a command call needs a command name");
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
      if (parsed.is_discarded()) return fail("the arguments of " + *name + " are not JSON");
      args = std::move(parsed);
    }
    app_.dispatch_command(settings_.label, *name, std::move(args),
                          [slot](CommandReply r) { slot->answer(std::move(r)); });
    return;
  }
  if (*op == "event.emit") {
    const std::string* name = string_field(message, "name");
    const std::string* payload = string_field(message, "payload");
    if (name == nullptr || payload == nullptr || !nlohmann::json::accept(*payload)) {
      return fail("an event needs a name and a JSON payload");
    }
    app_.emit_on_main(*name, *payload);
    return ok("null");
  }
  if (*op == "window.innerSize") {
    refresh_snapshot();
    WindowSnapshot s = snapshot();
    return ok(json_text({{"width", s.inner_width}, {"height", s.inner_height}}));
  }
  if (*op == "window.scaleFactor") {
    return ok(json_text(snapshot().scale));
  }
  if (*op == "window.setBackdrop") {
    const std::string* address = string_field(message, "address");
    if (address == nullptr) return fail("a backdrop needs an address, or \"\" for none");
    if (auto why = set_backdrop(*address)) {
      app_.log("Window " + settings_.label + " paints no backdrop for " + *address + ": " + *why);
      return ok("false");
    }
    return ok("true");
  }
  if (*op == "window.startDragging") {
    start_dragging();
    return ok("null");
  }
  if (*op == "opener.openUrl") {
    const std::string* url = string_field(message, "url");
    if (url == nullptr || !opener_allows(app_.context().opener_scope, *url)) {
      return fail("opening " + (url ? *url : std::string("that address")) + " is not allowed");
    }
    velmora_shell::Status opened = open_with_system(*url);
    if (!opened) return fail(opened.error());
    return ok("null");
  }
  if (is_store_call(*op)) {
    // Nothing of these calls is logged: their values carry the sign-in session. Only the main
    // window's page keeps the session.
    if (settings_.label != "main")
      return fail("the protected store is not available to this window");
    return serve_store_call(message, [slot](CommandReply r) { slot->answer(std::move(r)); });
  }
  fail(*op + " is not allowed");
}

}  // namespace velmora_desktop
