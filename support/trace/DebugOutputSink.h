#pragma once
// A trace sink for a developer: every text goes to the debugger output
// (standard error on Linux), a line end as its own write.

#include "support/platform/DebugOutput.h"
#include "support/text/Utf.h"
#include "support/trace/TraceSink.h"

namespace qv {

template <class Char>
class DebugOutputSink : public TraceSink<Char> {
public:
    void write(std::basic_string_view<Char> text) override { platform::debugOutput(toUtf8(text)); }
    void writeLine(std::basic_string_view<Char> text) override {
        platform::debugOutput(toUtf8(text));
        platform::debugOutput("\n");
    }
};

}  // namespace qv
