/*
 * Supplies the key=value encoder that LineOutput drives to build each console line and pass it to
 * the sink.
 */
#include "backend/logger/text_output.hpp"

#include "backend/logger/text_format.hpp"
#include "backend/logger/time_format.hpp"

namespace zovra::log {

namespace {

class TextEncoder final : public LineEncoder {
 public:
  void beginLine(std::string& out, const Record& record) const override {
    out += "time=";
    out += formatTimeText(record.time);
    out += " level=";
    out += levelName(record.level);
    out += " msg=";
    appendTextString(out, record.message);
  }

  // The prefix arrives ready-made and is joined to the key as it is, so any separator is already
  // in it; the joined key is quoted as one.
  void appendAttr(std::string& out, std::string_view groupPrefix, const Attr& attr) const override {
    out += ' ';
    if (groupPrefix.empty()) {
      appendTextString(out, attr.key);
    } else {
      appendTextString(out, std::string(groupPrefix) + attr.key);
    }
    out += '=';
    appendTextValue(out, attr.value);
  }

  // The group hooks write nothing, because nesting shows only through the key prefix.
  void openGroup(std::string&, std::string_view) const override {}
  void closeGroup(std::string&) const override {}
  void endLine(std::string& out) const override { out += '\n'; }
};

}  // namespace

HandlerPtr makeTextOutput(std::shared_ptr<Sink> sink, OutputOptions options) {
  return std::make_shared<LineOutput>(std::make_shared<TextEncoder>(), std::move(sink), options);
}

}  // namespace zovra::log
