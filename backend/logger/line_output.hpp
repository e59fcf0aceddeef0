#pragma once

// An output that formats each record as one line and hands it to a sink.
// The two line formats differ only in their LineEncoder.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/logger/handler.hpp"
#include "backend/logger/sink.hpp"

namespace zovra::log {

struct OutputOptions {
  Level minLevel = Level::Info;
};

// Writes the parts of one line into a buffer. Stateless, shared by every
// handler derived from the same output.
class LineEncoder {
 public:
  virtual ~LineEncoder() = default;
  // Time, level and message.
  virtual void beginLine(std::string& out, const Record& record) const = 0;
  // groupPrefix names the enclosing groups as "outer.inner." for formats
  // that flatten groups into keys.
  virtual void appendAttr(std::string& out, std::string_view groupPrefix, const Attr& attr) const = 0;
  virtual void openGroup(std::string& out, std::string_view name) const = 0;
  virtual void closeGroup(std::string& out) const = 0;
  virtual void endLine(std::string& out) const = 0;
};

class LineOutput final : public Handler {
 public:
  LineOutput(std::shared_ptr<const LineEncoder> encoder, std::shared_ptr<Sink> sink, OutputOptions options);

  bool Enabled(Level level) const override;
  // Formats outside the lock; holds the output's mutex only for the write.
  zovra::Result<void> Handle(const Record& record) const override;
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override;
  HandlerPtr WithGroup(std::string name) const override;

  std::string formatLine(const Record& record) const;

 private:
  // groups_[0] is the top level (no name); attributes given by WithAttrs
  // belong to the innermost group open at the time.
  struct Group {
    std::string name;
    std::vector<Attr> attrs;
  };

  std::shared_ptr<const LineEncoder> encoder_;
  std::shared_ptr<Sink> sink_;
  // One per output, shared with the handlers derived from it because they
  // write to the same sink.
  std::shared_ptr<std::mutex> mutex_;
  OutputOptions options_;
  std::vector<Group> groups_;
};

}  // namespace zovra::log
