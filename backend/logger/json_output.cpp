/*
 * The JSON line format: one encoder that LineOutput drives through beginLine, the attributes and
 * groups, and endLine, building one object per record.
 */
#include "backend/logger/json_output.hpp"

#include "backend/logger/json_format.hpp"
#include "backend/logger/time_format.hpp"

namespace zovra::log {

namespace {

class JSONEncoder final : public LineEncoder {
 public:
  void beginLine(std::string& out, const Record& record) const override {
    out += "{\"time\":";
    appendJSONString(out, formatTimeJSON(record.time));
    out += ",\"level\":";
    appendJSONString(out, levelName(record.level));
    out += ",\"msg\":";
    appendJSONString(out, record.message);
  }

  void appendAttr(std::string& out, std::string_view, const Attr& attr) const override {
    separate(out);
    appendJSONString(out, attr.key);
    out += ':';
    appendJSONValue(out, attr.value);
  }

  void openGroup(std::string& out, std::string_view name) const override {
    separate(out);
    appendJSONString(out, name);
    out += ":{";
  }

  // There is one closing brace per group and one more for the whole object, followed by the
  // newline.
  void closeGroup(std::string& out) const override { out += '}'; }
  void endLine(std::string& out) const override { out += "}\n"; }

 private:
  static void separate(std::string& out) {
    // A comma goes before every member except the first one inside a just-opened group. After
    // beginLine the buffer ends with the message's closing quote, so the first attribute gets a
    // comma.
    if (out.back() != '{') out += ',';
  }
};

}  // namespace

// The single encoder instance is shared by every handler derived from this output.
HandlerPtr makeJSONOutput(std::shared_ptr<Sink> sink, OutputOptions options) {
  return std::make_shared<LineOutput>(std::make_shared<JSONEncoder>(), std::move(sink), options);
}

}  // namespace zovra::log
