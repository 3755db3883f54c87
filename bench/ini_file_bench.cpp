// A repository index of 2000 keys: read through once, rewritten in memory, and
// the cost of a single IniFile write, which replaces the whole file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ini_file.h"

namespace {

using qm::support::IniDocument;
using qm::support::IniFile;

constexpr int KeyCount = 2000;

// Keys run from Entry0 to Entry1999.
std::string key(int i) { return "Entry" + std::to_string(i); }

const std::string& indexText()
{
    // The static local builds the 2000-line index once, on the first call, so no iteration pays
    // for building it.
    static const std::string text = [] {
        std::string t = "[Index]\r\n";
        for (int i = 0; i < KeyCount; ++i) t += key(i) + "=SOMEFILE" + std::to_string(i) + ".DAT,20240101120000,1234\r\n";
        return t;
    }();
    return text;
}

void BM_ParseAndReadEveryKey(benchmark::State& state)
{
    for (auto _ : state) {
        const auto doc = IniDocument::parse(indexText());
        std::size_t total = 0;
        for (int i = 0; i < KeyCount; ++i) total += doc.readString("index", key(i), "").size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ParseAndReadEveryKey)->Unit(benchmark::kMillisecond);

void BM_SetEveryKeyAndSerialize(benchmark::State& state)
{
    for (auto _ : state) {
        auto doc = IniDocument::parse(indexText());
        // Every key already exists, so each call changes a value in place.
        for (int i = 0; i < KeyCount; ++i) doc.setValue("Index", key(i), "CHANGED");
        benchmark::DoNotOptimize(doc.serialize());
    }
}
BENCHMARK(BM_SetEveryKeyAndSerialize)->Unit(benchmark::kMillisecond);

void BM_IniFileWriteOneKey(benchmark::State& state)
{
    std::string folder = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    IniFile ini(folder + "/index.ini");
    // Seeds the file with the full index before timing starts.
    ini.save(IniDocument::parse(indexText()));
    int i = 0;
    // Each iteration writes the next key in turn, wrapping after the last, and each write replaces
    // the whole file, so the timing covers rewriting all 2000 lines.
    for (auto _ : state) ini.WriteString("Index", key(i++ % KeyCount), "CHANGED");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IniFileWriteOneKey)->Unit(benchmark::kMillisecond);

}  // namespace
