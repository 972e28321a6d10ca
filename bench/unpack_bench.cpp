// Benchmark, not a test: how much the unpacker costs over the bare copy that
// the same durability needs. In one run, on one payload in a temporary
// folder:
//   unpack  kav::UnpackPayload itself, on the Win32 file adapters
//   copy    the same bytes through the same adapters in the same blocks,
//           with the same replacement (temporary file, flush, rename), but
//           without unscrambling
//   xor     Unscramble alone over one block held in memory, as often as
//           the payload has blocks: the processor's share of "unpack"
//   stream  the byte-wise reference: fgetc / unscramble / fputc through the
//           C run-time's buffered streams, straight into the target
// Unpack and copy alternate, so drifts of the machine hit both alike. Only
// the ratios mean anything; the goal is unpack/copy <= 1.25.
//
//   unpack_bench.exe [MiB (256)] [repetitions (5)] [stream repetitions (3)]
//
// The temporary folder and the system calls are the harness's own business,
// so it uses <windows.h>; what it measures goes through the program's code.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/mod_test_unit.h"
#include "platform/kav_module.h"
#include "platform/services.h"
#include "platform/win32/files/file_system.h"
#include "figures.h"
#include "image_builder.h"
#include "timing.h"
#include "update/module_image.h"
#include "update/payload_format.h"
#include "update/unpacker.h"

namespace {

using kav::app::TModuleTester;
using kav::platform::EntryPoint;
using kav::platform::FileSystem;
using kav::platform::InputFile;
using kav::platform::LibraryHandle;
using kav::platform::LibraryLoader;
using kav::platform::OutputFile;
using kav::platform::ProcessLauncher;
using kav::platform::ProgramStart;
using kav::platform::RegistryAccessor;
using kav::platform::Services;
using kav::platform::TModule;
using kav::platform::UserInterface;
using kav::platform::win32::Win32FileSystem;
using kav::update::ImageMachine;
using kav::update::OwnImageMachine;
using kav::update::Scramble;
using kav::update::SeedByte;
using kav::update::UnpackDestination;
using kav::update::UnpackPayload;
using kav::update::Unscramble;
using kav::update::kUnpackBlockSize;

using kav::bench::Clock;

const char kPayload[] = "bench.cab";
const char kTarget[] = "./bench.dll";
const std::int32_t kSeed = 0x5A;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Services that the unpacker does not use, or whose use here is a failure.
class NoLibraries : public LibraryLoader {
public:
    LibraryHandle Load(const std::string&) override { return nullptr; }
    EntryPoint FindEntry(LibraryHandle, const char*) override { return nullptr; }
    std::optional<std::string> CallVersion(EntryPoint) override { return std::nullopt; }
    void CallDestroy(EntryPoint) override {}
    void Free(LibraryHandle) override {}
};

class NoProcesses : public ProcessLauncher {
public:
    ProgramStart Start(const std::string&, const std::vector<std::string>&, const std::string&) override {
        return {};
    }
    std::unique_ptr<InputFile> Hold(const std::string&, std::string&) override { return nullptr; }
};

// No window: a repaint costs nothing, and a message box means the unpack
// failed, which ends the benchmark.
class HeadlessUi : public UserInterface {
public:
    int ShowMessage(const std::string& text, const std::string& title, int) override {
        throw std::runtime_error("unpacker reported \"" + text + "\" for " + title);
    }
    void ShowError(const std::string& message) override { throw std::runtime_error(message); }
    void Terminate() override {}
    void Repaint() override {}
};

std::string MakeTempFolder() {
    char base[MAX_PATH];
    char path[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, base) || !GetTempFileNameA(base, "kub", 0, path))
        throw std::runtime_error("no temporary folder");
    DeleteFileA(path);
    if (!CreateDirectoryA(path, nullptr)) throw std::runtime_error(std::string("cannot create ") + path);
    return path;
}

// The headers of an image for this updater whose one section takes up the
// rest of `bytes`, so that the unpacker accepts it as a module library.
std::string ImageHeaders(std::size_t bytes) {
    using namespace kav::test;
    const ImageMachine machine = OwnImageMachine();
    std::string image = MinimalImage(machine);
    const auto sectionSize = static_cast<std::uint32_t>(bytes - image::kHeaderSize);
    Put32(image, image::SectionRawSize(machine), sectionSize);
    Put32(image, image::SectionTable(machine) + 8, sectionSize);
    image.resize(image::kHeaderSize);
    Scramble(SeedByte(kSeed), reinterpret_cast<const std::uint8_t*>(image.data()),
             reinterpret_cast<std::uint8_t*>(&image[0]), image.size());
    return image;
}

// Image headers, then pseudo-random content, so that no layer can make the
// work cheaper by noticing a pattern.
void WritePayload(const std::string& path, std::size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::vector<std::uint64_t> block(kUnpackBlockSize / sizeof(std::uint64_t));
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const std::string headers = ImageHeaders(bytes);
    for (std::size_t done = 0; done < bytes;) {
        for (std::uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (done == 0) std::memcpy(block.data(), headers.data(), headers.size());
        std::size_t n = std::min(bytes - done, kUnpackBlockSize);
        if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("cannot write " + path);
        done += n;
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void PlainCopy(FileSystem& files, const std::string& from, const std::string& to) {
    std::unique_ptr<InputFile> in = files.OpenForReading(from);
    std::string whyNot;
    std::unique_ptr<OutputFile> out = files.CreateReplacement(to, whyNot);
    if (!in || !out) throw std::runtime_error("copy cannot open its files");
    std::vector<std::uint8_t> buffer(kUnpackBlockSize);
    while (std::size_t got = in->Read(buffer.data(), buffer.size())) out->Write(buffer.data(), got);
    out->Commit();
}

void ByteStream(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out) throw std::runtime_error("stream cannot open its files");
    int k = SeedByte(kSeed);
    for (int b; (b = std::fgetc(in)) != EOF;) {
        k ^= b;
        std::fputc(k, out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) throw std::runtime_error("stream cannot write " + to);
}

bool SameContent(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(kUnpackBlockSize), bb(kUnpackBlockSize);
    while (same) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.data(), ba.data() + na, bb.data());
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

struct Series {
    std::vector<double> times;
    double Median() const {
        std::vector<double> t = times;
        std::sort(t.begin(), t.end());
        std::size_t n = t.size();
        return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }
    double Min() const { return *std::min_element(times.begin(), times.end()); }
    double Max() const { return *std::max_element(times.begin(), times.end()); }
};

void PrintRow(const char* name, const char* what, const Series& s, double mib) {
    std::printf("  %-7s %-38s %8.3f s %8.3f s %8.3f s %8.1f\n", name, what, s.Median(), s.Min(), s.Max(),
                mib / s.Median());
}

int ArgOr(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = ArgOr(argc, argv, 1, 256);
    const int repetitions = ArgOr(argc, argv, 2, 5);
    const int streamRepetitions = ArgOr(argc, argv, 3, 3);
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;

    std::string folder;
    try {
        folder = MakeTempFolder();
        const std::string payload = folder + "\\" + kPayload;
        const std::string copyTarget = folder + "\\copy.bin";
        const std::string streamTarget = folder + "\\stream.bin";
        WritePayload(payload, bytes);

        Win32FileSystem files;
        NoLibraries libraries;
        NoProcesses processes;
        HeadlessUi ui;
        Services services{files, [] { return std::unique_ptr<RegistryAccessor>(); }, libraries, ui, processes};
        TModule holder(libraries);
        // The directory list starts on the current directory, so the form's
        // InstallDir is the temporary folder without any scan being run.
        files.ChangeDirectory(folder);
        TModuleTester form(services, holder);
        form.UpdaterDir = folder + "\\";
        const std::string unpackTarget = UnpackDestination(form, kTarget);

        std::printf("unpack benchmark: %d MiB payload, blocks of %zu KiB, in %s\n", mib, kUnpackBlockSize / 1024,
                    folder.c_str());

        // One untimed round of each warms the cache and checks that both
        // unscrambling paths agree.
        UnpackPayload(form, kPayload, kTarget, kSeed);
        PlainCopy(files, payload, copyTarget);
        ByteStream(payload, streamTarget);
        if (!SameContent(unpackTarget, streamTarget) || !SameContent(payload, copyTarget))
            throw std::runtime_error("the outputs differ; nothing to measure");

        Series unpack, copy, xorOnly, stream;
        std::vector<std::uint8_t> block(kUnpackBlockSize, 0x3C);
        for (int i = 0; i < repetitions; ++i) {
            Clock::time_point t = Clock::now();
            UnpackPayload(form, kPayload, kTarget, kSeed);
            unpack.times.push_back(Seconds(t));
            t = Clock::now();
            PlainCopy(files, payload, copyTarget);
            copy.times.push_back(Seconds(t));
            t = Clock::now();
            std::uint8_t key = SeedByte(kSeed);
            for (std::size_t done = 0; done < bytes; done += block.size())
                key = Unscramble(key, block.data(), block.data(), block.size());
            xorOnly.times.push_back(Seconds(t));
            block[0] ^= key;  // keeps the result in use
        }
        for (int i = 0; i < streamRepetitions; ++i) {
            Clock::time_point t = Clock::now();
            ByteStream(payload, streamTarget);
            stream.times.push_back(Seconds(t));
        }

        std::printf("\n  %-7s %-38s %10s %10s %10s %8s\n", "", "", "median", "min", "max", "MiB/s");
        PrintRow("unpack", "UnpackPayload, Win32 adapters", unpack, mib);
        PrintRow("copy", "same blocks and replacement, no XOR", copy, mib);
        PrintRow("xor", "Unscramble only, block in memory", xorOnly, mib);
        PrintRow("stream", "fgetc/fputc byte loop (no flush)", stream, mib);
        const double ratio = unpack.Median() / copy.Median();
        std::printf("\n  unpack/copy  %6.2f   (goal <= 1.25: %s)\n", ratio, ratio <= 1.25 ? "met" : "MISSED");
        std::printf("  xor/copy     %6.2f   (the processor's share)\n", xorOnly.Median() / copy.Median());
        std::printf("  stream/copy  %6.2f\n", stream.Median() / copy.Median());
        std::printf("  (%d repetitions of unpack and copy, alternating; %d of stream)\n", repetitions,
                    streamRepetitions);
        kav::bench::PrintFigures({{"unpack", "unpacking a " + std::to_string(mib) + " MiB payload (UnpackPayload)",
                                   "a plain copy through the same adapters and replacement", "s", unpack.times,
                                   copy.times, 1.25}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unpack_bench: %s\n", e.what());
        return 1;
    }
    // Leave the folder so a crash is not hidden by a failing clean-up, but
    // do not leave a quarter of a gigabyte per run behind.
    for (const char* name : {"bench.cab", "bench.dll", "copy.bin", "stream.bin"})
        DeleteFileA((folder + "\\" + name).c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
