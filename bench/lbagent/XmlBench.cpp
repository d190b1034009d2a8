// Parse and write of the agent's typical messages with its own XML model, side
// by side with pugixml on the same texts in the same run.
// Run from a Release build without sanitizers:
//   build-release/bench/lbagent/lbagent_bench --benchmark_filter=Xml

#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "lbagent/xml/XmlDocument.h"

namespace {

// The text for argument 0, kept on one line without blanks between elements. Its stat element
// repeats three times, so a parse also meets siblings of the same name.
const std::string createRequest =
    "<?xml version=\"1.0\"?><qvalbreq type=\"create\"><version>1.0</version><replyfreq>30000</replyfreq>"
    "<percentchange>5</percentchange><samplerate>3000</samplerate><windowsize>3</windowsize>"
    "<host>127.0.0.1</host><port>4000</port><id>7</id><stat>cpu</stat><stat>vmem</stat><stat>rdp</stat>"
    "</qvalbreq>";

// A get reply describing `connections` notifiers, as the agent writes it.
std::string getReply(int connections) {
    qv::CXmlDocument reply(true);
    reply.addElement("qvalbreply");
    reply.setAttribute("type", "get");
    // Each down() enters the element just added and needs its own up(); a missing one would nest
    // the next connection inside the previous.
    reply.down();
    reply.addElementInt("port", 3579);
    reply.addElement("stats", "bogo=412 cpu=93 vmax=4096 vmem=1200 pmax=2048 pmem=900 sin=0 sout=0 rdp=2");
    reply.addElementInt("samplerate", 30);
    reply.addElementInt("windowsize", 3);
    for (int i = 0; i < connections; ++i) {
        reply.addElement("connection");
        reply.down();
        // The id is 16 bits wide, so it would repeat from 65536 connections on; the largest count
        // asked for here is 10000.
        reply.addElementUShort("id", static_cast<std::uint16_t>(i));
        reply.addElement("host", "127.0.0.1");
        reply.addElementInt("port", 4000 + i);
        reply.addElementInt("replyfreq", 30);
        reply.addElementInt("percentchange", 5);
        reply.addElementInt("samplerate", 3);
        reply.addElementInt("windowsize", 3);
        reply.addElement("stats", "cpu=93 vmem=1200");
        reply.up();
    }
    reply.up();
    return reply.toString();
}

// Any argument but 0 gives the reply. It is built once, on the first call, and the callers take
// the reference before their loops, so building it is not timed.
const std::string& document(int which) {
    static const std::string reply = getReply(100);
    return which == 0 ? createRequest : reply;
}

// Call it after the loop, when iterations() is final: 1000 passes over a 300-byte text count as
// 300,000 bytes. The label reads the same argument that document() was given.
void setLabel(benchmark::State& state, const std::string& text) {
    state.SetLabel(state.range(0) == 0 ? "create request" : "get reply, 100 connections");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void XmlParseQv(benchmark::State& state) {
    const auto& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new document for each pass puts its construction and destruction into the measured
        // time, as in the pugixml twin.
        qv::CXmlDocument doc(true);
        benchmark::DoNotOptimize(doc.parse(text));
    }
    setLabel(state, text);
}

void XmlParsePugi(benchmark::State& state) {
    const auto& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so the shared text stays intact for the next pass and
        // the copy is part of the time.
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    setLabel(state, text);
}

void XmlWriteQv(benchmark::State& state) {
    const auto& text = document(static_cast<int>(state.range(0)));
    qv::CXmlDocument doc(true);
    // Parsed once before the loop, so that only toString() is timed.
    doc.parse(text);
    for (auto _ : state) benchmark::DoNotOptimize(doc.toString());
    setLabel(state, text);
}

// Gathers pugixml's output, which may come in several chunks, hence append and not assign.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void XmlWritePugi(benchmark::State& state) {
    const auto& text = document(static_cast<int>(state.range(0)));
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    for (auto _ : state) {
        // A new writer for each pass; a reused one would keep growing with the output of earlier
        // passes.
        StringWriter writer;
        // format_raw writes no indentation or line breaks.
        doc.save(writer, "", pugi::format_raw);
        benchmark::DoNotOptimize(writer.out);
    }
    setLabel(state, text);
}

// Parse time against input size: many children, and deep nesting up to the limit.
void XmlParseQvScaling(benchmark::State& state) {
    const auto text = getReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qv::CXmlDocument doc(true);
        benchmark::DoNotOptimize(doc.parse(text));
    }
    // The fit runs against the bytes of the text, not the number of connections that the argument
    // gives.
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// The depth stays at maxDepth while the argument sets the length of the text in the innermost
// element. The tags add a fixed 7 bytes a level.
void XmlParseQvDeep(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < qv::CXmlElement::maxDepth; ++i) text += "<a>";
    text += std::string(static_cast<std::size_t>(state.range(0)), 'x');
    for (int i = 0; i < qv::CXmlElement::maxDepth; ++i) text += "</a>";
    for (auto _ : state) {
        qv::CXmlDocument doc(false);
        benchmark::DoNotOptimize(doc.parse(text));
    }
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(XmlParseQv)->Arg(0)->Arg(1);
BENCHMARK(XmlParsePugi)->Arg(0)->Arg(1);
BENCHMARK(XmlWriteQv)->Arg(0)->Arg(1);
BENCHMARK(XmlWritePugi)->Arg(0)->Arg(1);
BENCHMARK(XmlParseQvScaling)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
// Runs with 1, 16, 256, 4096, 65536 and 1048576 characters of inner text.
BENCHMARK(XmlParseQvDeep)->RangeMultiplier(16)->Range(1, 1 << 20)->Complexity(benchmark::oN);
