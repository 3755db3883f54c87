// The image check's two speeds that matter: summing a whole flash image read
// from the page cache, and recording one new image into a repository folder
// that already holds a thousand.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "maintenance/image_repository.h"
#include "support/flash_sizes.h"

namespace {

using namespace qm::maintenance;
namespace fs = std::filesystem;

// Owns a fresh temporary folder for one benchmark and removes it, with everything in it, when
// destroyed; copying is deleted so only one owner ever removes the folder.
class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qmbench-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable
        // buffer; a failure throws instead of leaving an empty path.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchFolder()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Creates or truncates the named file, throws if the stream failed, and returns its full path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + name);
        return file(name);
    }

private:
    fs::path path_;
};

void BM_CheckFullImage(benchmark::State& state)
{
    BenchFolder folder;
    ImageRecipe recipe;
    recipe.size = qm::support::FlashSizeWithStorage;
    const std::string path = folder.write("full.fls", buildImage(recipe));
    // The bytes one check sums: 0x250000 - 0x10000 - 8 = 2359288, used only for the throughput
    // figure below.
    const std::int64_t summed = 0x250000 - 0x10000 - 8;  // layout 1
    for (auto _ : state) {
        std::int32_t type = 0;
        std::string info;
        if (FXCheckImage(path, 0, nullptr, nullptr, type, info, nullptr, false, false) != CheckOK)
            state.SkipWithError("check failed");
        // Keeps the info text observable so the check's work is not optimised away.
        benchmark::DoNotOptimize(info);
    }
    // Iterations times the summed bytes per check lets the benchmark report bytes per second.
    state.SetBytesProcessed(state.iterations() * summed);
}
BENCHMARK(BM_CheckFullImage)->Unit(benchmark::kMillisecond);

// An index of `count` fully recorded images, each file present (their
// content does not matter to the recording of another image).
std::string prepareRepository(const BenchFolder& folder, int count)
{
    // Each entry gets a one-byte file and a section whose CALCID and OSCHKCALC/OSCHKSAVE differ
    // with i; the OSDATE year cycles 09..13 and its day field runs 101..1300.
    std::string index;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.fls", i);
        folder.write(name, "x");
        char values[512];
        std::snprintf(values, sizeof values,
                      "[%s]\r\nFILESIZE=00270000\r\nBIOSDATE=2009.0203.1852\r\nCALCID=QM%06d\r\nBIOSCHK=006B2CE3\r\n"
                      "TYPEINFO1=514D3031 (QM01)\r\nTYPEINFO2=FFAA0100 (SD)\r\nBIOSIMAGETYPE=GII BIOS\r\n"
                      "OSVERSION=02.01.0000\r\nSYSCALLADR=80010070\r\nOSDATE=20%02d.%04d.1200\r\n"
                      "OSCHKCALC=%08X\r\nOSCHKSAVE=%08X\r\n\r\n",
                      name, i, 9 + i % 5, 101 + i % 1200, 0x1000000u + static_cast<unsigned>(i),
                      0x1000000u + static_cast<unsigned>(i));
        index += values;
    }
    return index;
}

void BM_RecordIntoRepositoryOf1000(benchmark::State& state)
{
    BenchFolder folder;
    const std::string index = prepareRepository(folder, 1000);
    const std::string image = folder.write("new.fls", buildImage(ImageRecipe{}));
    // Argument 0 records through SaveImageInfo alone; argument 1 runs the whole FXCheckImage on
    // the image.
    const bool withCheck = state.range(0) != 0;
    for (auto _ : state) {
        // Rewriting the index untimed gives every iteration the same thousand entries, rather than
        // an index grown by the previous iteration's record.
        state.PauseTiming();
        folder.write("IMAGEINFO.INI", index);
        state.ResumeTiming();
        std::int32_t type = 0;
        std::string info;
        if (withCheck) {
            FXCheckImage(image, 0, nullptr, nullptr, type, info, nullptr, false, true);
        } else {
            std::string unknown;
            SaveImageInfo(image, "FILESIZE=00270000\r\nOSDATE=2012.0315.1030\r\nOSCHKCALC=00000001\r\n", true,
                          unknown);
        }
    }
}
BENCHMARK(BM_RecordIntoRepositoryOf1000)->Arg(0)->Arg(1)->ArgName("withCheck")->Unit(benchmark::kMillisecond);

}  // namespace
