// Parse and write throughput (bytes per second) of kavro::xml, pugixml and libxml2 on three documents: a
// 1 MiB message-like document, a 64 KiB account list and a batch of small messages. Each library parses the
// same text into its own tree and writes that tree back out, indented.
//
// The entity-failure path of kavro::xml on hostile texts full of password attributes (256 KiB and 1 MiB),
// with the failure diagnostic shown (written to /dev/null) and hidden: the time must grow linearly. And
// 1 MiB messages whose attribute values, or element texts, each fail to un-escape, beside clean ones of the
// same size: a failing message may cost about twice a clean one, not more.
//
// The cost of un-escaping clean texts: 1 MiB messages whose attribute values are all named entities, or all
// numeric references.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "kavro/util/Debugger.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::Debugger;
using kavro::xml::XMLTree;

namespace {

std::string hex(std::mt19937& random, int digits) {
    static const char* chars = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out += chars[random() % 16];
    return out;
}

std::string word(std::mt19937& random, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random() % 26);
    return out;
}

// A message carrying a hero's state: nested elements, many attributes, some texts with entities.
std::string messageDocument(size_t size) {
    std::mt19937 random(1);
    std::string out =
        "<msg type=\"herosave\" id=\"1234\">\n  <hero name=\"Aldric\" level=\"20\" female=\"false\">\n";
    int n = 0;
    while (out.size() < size) {
        out += "    <bag slot=\"" + std::to_string(n++) + "\">\n";
        for (int i = 0; i < 8; ++i) {
            out += "      <item id=\"" + std::to_string(random() % 100000) + "\" name=\"" + word(random, 8) +
                   "\" count=\"" + std::to_string(random() % 99) + "\" quality=\"" +
                   std::to_string(random() % 5) + "\" bound=\"true\"/>\n";
        }
        out += "      <note>" + word(random, 12) + " &amp; " + word(random, 20) + " &lt;" + word(random, 6) +
               "&gt; &#233;t&#233;</note>\n";
        out += "    </bag>\n";
    }
    out += "  </hero>\n</msg>\n";
    return out;
}

// The store's combined account list.
std::string accountList(size_t size) {
    std::mt19937 random(2);
    std::string out = "<users>\n";
    int id = 1;
    while (out.size() < size) {
        out += "  <user userid=\"" + std::to_string(1300000000 + id++) + "\" username=\"" + word(random, 9) +
               "\" password=\"" + hex(random, 40) + "\" serial=\"" + hex(random, 16) + "\" lastlogin=\"" +
               std::to_string(1700000000000LL + random()) + "\" email=\"" + word(random, 7) + "@" +
               word(random, 5) + ".org\"/>\n";
    }
    out += "</users>\n";
    return out;
}

// Typical client messages of a few hundred bytes.
std::vector<std::string> smallMessages(size_t count) {
    std::mt19937 random(3);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        switch (i % 3) {
            case 0:
                out.push_back("<msg type=\"ping\" time=\"" + std::to_string(random()) + "\"/>");
                break;
            case 1:
                out.push_back("<msg type=\"broadcast\" admin=\"false\" source=\"" + word(random, 8) +
                              "\" message=\"" + word(random, 30) + " &amp; " + word(random, 20) +
                              "\" language=\"en\"/>");
                break;
            default:
                out.push_back("<msg type=\"heroload\"><hero name=\"" + word(random, 6) + "\" level=\"" +
                              std::to_string(random() % 20) + "\"><stat str=\"12\" dex=\"9\"/></hero></msg>");
        }
    }
    return out;
}

const std::string& document(int which) {
    static const std::string message = messageDocument(1 << 20);
    static const std::string accounts = accountList(64 << 10);
    return which == 0 ? message : accounts;
}

const std::vector<std::string>& messages() {
    static const std::vector<std::string> list = smallMessages(2000);
    return list;
}

size_t totalSize(const std::vector<std::string>& list) {
    size_t n = 0;
    for (const auto& s : list) n += s.size();
    return n;
}

// Escaped password attributes over and over, then an "&" that no ";" follows: parseEntities fails at the end.
std::string escapedSecrets(size_t size) {
    std::string out;
    while (out.size() < size) out += "password&equal;&quot;&quot; ";
    out += '&';
    return out;
}

// A message whose element text holds password attributes and an "&" without ";": the parse succeeds, the
// element text fails to un-escape.
std::string messageWithSecrets(size_t size) {
    std::string out = "<msg id=\"sesinit\">";
    while (out.size() < size) out += "password=\"\" ";
    out += "&amp</msg>";
    return out;
}

// A 1 MiB message, as the parser gets it once the frame is un-escaped, of attribute values (kind 0) or
// element texts (kind 1), each a lone "&" that fails to un-escape; in the clean one, of the same size and
// shape, each an "x".
std::string messageOfTexts(int kind, bool failing) {
    const std::string entity = failing ? "&" : "x";
    const std::string piece = kind == 0 ? " a=\"" + entity + "\"" : "<a>" + entity + "</a>";
    std::string out = kind == 0 ? "<msg id=\"x\"" : "<msg id=\"x\">";
    const std::string end = kind == 0 ? "/>" : "</msg>";
    while (out.size() + piece.size() + end.size() <= (size_t{1} << 20)) out += piece;
    return out + end;
}

// A 1 MiB message whose attribute values hold only named entities (kind 0) or only numeric references
// (kind 1: ASCII, two- and three-byte characters and a surrogate pair), all of which un-escape.
std::string messageOfEntities(int kind) {
    const std::string value =
        kind == 0 ? "&amp;&lt;&gt;&quot;&equal;&amp;" : "&#65;&#233;&#8364;&#10;&#55357;&#56832;";
    const std::string piece = " a=\"" + value + "\"";
    std::string out = "<msg id=\"x\"";
    while (out.size() + piece.size() + 2 <= (size_t{1} << 20)) out += piece;
    return out + "/>";
}

// The failure diagnostic at the level given (ERROR: shown, into /dev/null; SILENT: hidden).
class Diagnostics {
  public:
    explicit Diagnostics(int32_t level) : before(Debugger::getDebugLevel()) {
        Debugger::setOutputStream(std::string("/dev/null"));
        Debugger::setDebugLevel(level);
    }
    ~Diagnostics() {
        Debugger::setDebugLevel(before);
        Debugger::closeOutputStream();
    }

  private:
    int32_t before;
};

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// ---- parse ----

void BM_Parse_Kavro(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XMLTree tree(text);
        benchmark::DoNotOptimize(tree.getRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Pugixml(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Libxml2(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- free: the parsed tree dropped, timed alone ----

void BM_Free_Kavro(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        XMLTree tree(text);
        state.ResumeTiming();
        tree.setRoot(nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Free_Pugixml(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        state.ResumeTiming();
        doc.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- write ----

void BM_Write_Kavro(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    XMLTree tree(text);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree.toString();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Write_Pugixml(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        StringWriter writer;
        doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration);
        bytes += writer.out.size();
        benchmark::DoNotOptimize(writer.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Write_Libxml2(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    xmlKeepBlanksDefault(0);
    xmlDocPtr doc =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    size_t bytes = 0;
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpFormatMemory(doc, &out, &size, 1);
        bytes += static_cast<size_t>(size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// ---- many small messages: parse and write each ----

void BM_Messages_Kavro(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& text : list) {
            XMLTree tree(text);
            std::string out = tree.toString();
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize(list)));
}

void BM_Messages_Pugixml(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& text : list) {
            pugi::xml_document doc;
            doc.load_buffer(text.data(), text.size());
            StringWriter writer;
            doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration);
            benchmark::DoNotOptimize(writer.out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize(list)));
}

void BM_Messages_Libxml2(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& text : list) {
            xmlDocPtr doc =
                xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
            xmlChar* out = nullptr;
            int size = 0;
            xmlDocDumpFormatMemory(doc, &out, &size, 1);
            benchmark::DoNotOptimize(out);
            xmlFree(out);
            xmlFreeDoc(doc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize(list)));
}

// ---- the entity-failure path: range(0) the size in KiB, range(1) the diagnostic level ----

void BM_EntityFailure_Kavro(benchmark::State& state) {
    const std::string text = escapedSecrets(static_cast<size_t>(state.range(0)) << 10);
    const Diagnostics diagnostics(static_cast<int32_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(XMLTree::parseEntities(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MessageTextFailure_Kavro(benchmark::State& state) {
    const std::string text = messageWithSecrets(static_cast<size_t>(state.range(0)) << 10);
    const Diagnostics diagnostics(static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        XMLTree tree(text);
        benchmark::DoNotOptimize(tree.getRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// range(0): 0 values, 1 texts; range(1): 1 failing, 0 clean; range(2): the diagnostic level.
void BM_MessageOfTexts_Kavro(benchmark::State& state) {
    const std::string text = messageOfTexts(static_cast<int>(state.range(0)), state.range(1) != 0);
    const Diagnostics diagnostics(static_cast<int32_t>(state.range(2)));
    for (auto _ : state) {
        XMLTree tree(text);
        benchmark::DoNotOptimize(tree.getRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// range(0): 0 named entities, 1 numeric references.
void BM_EntityDecoding_Kavro(benchmark::State& state) {
    const std::string text = messageOfEntities(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XMLTree tree(text);
        benchmark::DoNotOptimize(tree.getRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Argument: 0 = 1 MiB message document, 1 = 64 KiB account list.
BENCHMARK(BM_Parse_Kavro)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_Pugixml)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_Libxml2)->Arg(0)->Arg(1);
BENCHMARK(BM_Free_Kavro)->Arg(0)->Arg(1);
BENCHMARK(BM_Free_Pugixml)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Kavro)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Pugixml)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Libxml2)->Arg(0)->Arg(1);
BENCHMARK(BM_Messages_Kavro);
BENCHMARK(BM_Messages_Pugixml);
BENCHMARK(BM_Messages_Libxml2);
BENCHMARK(BM_EntityFailure_Kavro)
    ->ArgsProduct({{256, 1024}, {Debugger::ERROR, Debugger::SILENT}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageTextFailure_Kavro)
    ->ArgsProduct({{256, 1024}, {Debugger::ERROR, Debugger::SILENT}})
    ->Unit(benchmark::kMillisecond);

// A parse of these allocates tens of MiB that the allocator may hand back to the system between runs, so a
// loaded machine spreads the times widely: compare the fastest of several repetitions.
BENCHMARK(BM_MessageOfTexts_Kavro)
    ->ArgNames({"texts", "failing", "level"})
    ->ArgsProduct({{0, 1}, {1, 0}, {Debugger::ERROR, Debugger::SILENT}})
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EntityDecoding_Kavro)
    ->ArgName("numeric")
    ->Arg(0)
    ->Arg(1)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
