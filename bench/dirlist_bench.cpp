// Benchmark, not a test: the program entering a directory with many
// subdirectories (its directory list filled and painted, the scan done)
// against the bare platform work that entering cannot avoid: enumerating the
// subdirectories, sorting them without regard to case, filling and painting a
// native list box, and the scan's own file tests in that directory (under
// Wine each test of a missing file searches the whole directory for a match
// in another case). Both run in the same process, alternately, with the
// program's window shown.
//
//   dirlist_bench.exe [subdirectories (20000)] [rounds (5)]
//   dirlist_bench.exe --remove [subdirectories]   removes the folders again
//
// Making the folder is slow under Wine (every new name is first searched for
// in the folder), so one of 1,000 subdirectories or more is kept in %TEMP%
// for the next run; a smaller one is removed at the end.
//
// The bare reference calls the Win32 API directly, so it includes
// <windows.h>; the program's own code never does outside platform/win32.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "figures.h"
#include "shown_program.h"
#include "timing.h"

namespace {

using kav::app::TModuleTester;
using kav::catalogue::Catalogue;
using kav::form::MainWindowLayout;
using kav::platform::DirectoryListBox;
using kav::platform::win32::MainWindow;

using kav::bench::Clock;
using kav::bench::Mean;
using kav::bench::Median;
using kav::bench::ShownProgram;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A folder with `count` subdirectories, in mixed case so that sorting without
// regard to case differs from sorting bytes, and an empty one beside it.
struct Folders {
    std::string root, crowded, empty;
    int count = 0;
};

std::string SubdirectoryName(int i) {
    static const char* const kForms[] = {"folder %05d", "Folder %05d", "FOLDER %05d"};
    char name[32];
    std::snprintf(name, sizeof name, kForms[i % 3], (i * 7919) % 100000);
    return name;
}

Folders FoldersFor(int count) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    Folders f;
    f.root = std::string(temp) + "kav_dirlist_bench_" + std::to_string(count);
    f.crowded = f.root + "\\crowded";
    f.empty = f.root + "\\empty";
    f.count = count;
    return f;
}

// Creating an existing name is quick, so a kept folder is completed cheaply.
void MakeFolders(const Folders& f) {
    CreateDirectoryA(f.root.c_str(), nullptr);
    CreateDirectoryA(f.crowded.c_str(), nullptr);
    CreateDirectoryA(f.empty.c_str(), nullptr);
    for (int i = 0; i < f.count; ++i) CreateDirectoryA((f.crowded + "\\" + SubdirectoryName(i)).c_str(), nullptr);
}

void RemoveFolders(const Folders& f) {
    for (int i = 0; i < f.count; ++i) RemoveDirectoryA((f.crowded + "\\" + SubdirectoryName(i)).c_str());
    RemoveDirectoryA(f.crowded.c_str());
    RemoveDirectoryA(f.empty.c_str());
    RemoveDirectoryA(f.root.c_str());
}

// The files the scan tests for presence: both runtime sets and both core
// executables. None exists here, so no library is probed.
std::vector<std::string> ScannedFiles(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto* set : {&Catalogue::RuntimeSetV6(), &Catalogue::RuntimeSetV5()})
        for (const std::string& name : *set) files.push_back(dir + "\\" + name);
    files.push_back(dir + Catalogue::Version5Core().file);
    files.push_back(dir + Catalogue::Version4Core().file);
    return files;
}

// A list box of the program's class, size and styles, in a window of its own.
class BareList {
public:
    BareList() {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        frame_ = CreateWindowExA(0, "STATIC", "bare list", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0, 201, 393, nullptr,
                                 nullptr, instance, nullptr);
        list_ = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                                8, 40, 185, 345, frame_, nullptr, instance, nullptr);
        SendMessageA(list_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        SendMessageA(list_, LB_SETITEMHEIGHT, 0, 16);
    }
    ~BareList() { DestroyWindow(frame_); }
    BareList(const BareList&) = delete;
    BareList& operator=(const BareList&) = delete;

    HWND List() const { return list_; }
    HWND Frame() const { return frame_; }

private:
    HWND frame_ = nullptr;
    HWND list_ = nullptr;
};

struct BareTimes {
    std::vector<double> enumerate, sort, fill, tests;
};

// Enumerate, sort, fill and paint, and the scan's file tests, straight on the API.
std::vector<std::string> BareWork(const std::string& dir, const std::vector<std::string>& scanned, const BareList& bare,
                                  BareTimes& times) {
    auto t0 = Clock::now();
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            if (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
            if (!std::strcmp(entry.cFileName, ".") || !std::strcmp(entry.cFileName, "..")) continue;
            names.emplace_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    auto t1 = Clock::now();
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; });
    auto t2 = Clock::now();
    HWND list = bare.List();
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    SendMessageA(list, LB_INITSTORAGE, names.size(), 0);
    for (const std::string& name : names) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(bare.Frame());
    auto t3 = Clock::now();
    for (const std::string& f : scanned) {
        volatile DWORD attributes = GetFileAttributesA(f.c_str());
        (void)attributes;
    }
    auto t4 = Clock::now();
    times.enumerate.push_back(Ms(t0, t1));
    times.sort.push_back(Ms(t1, t2));
    times.fill.push_back(Ms(t2, t3));
    times.tests.push_back(Ms(t3, t4));
    return names;
}

// Whether the program's list, native side included, shows `subdirs` after its path levels.
bool ProgramShows(const TModuleTester& form, const MainWindow& window, const std::vector<std::string>& subdirs) {
    const DirectoryListBox& list = form.DirectoryListBox1;
    const std::vector<std::string>& items = list.Items();
    if (items.size() != static_cast<std::size_t>(list.LevelCount()) + subdirs.size()) return false;
    if (!std::equal(subdirs.begin(), subdirs.end(), items.begin() + list.LevelCount())) return false;
    HWND native = GetDlgItem(static_cast<HWND>(window.NativeHandle()),
                             MainWindowLayout().Find("DirectoryListBox1")->id);
    if (static_cast<size_t>(SendMessageA(native, LB_GETCOUNT, 0, 0)) != items.size()) return false;
    char text[MAX_PATH];
    for (size_t i : {size_t{0}, items.size() / 2, items.size() - 1}) {
        SendMessageA(native, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        if (items[i] != text) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--remove") == 0) {
        RemoveFolders(FoldersFor(argc > 2 ? std::atoi(argv[2]) : 20000));
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const Folders folders = FoldersFor(count);
    auto made = Clock::now();
    MakeFolders(folders);
    std::printf("folder with %d subdirectories ready in %.1f s: %s\n", count, Ms(made, Clock::now()) / 1000,
                folders.crowded.c_str());
    const std::vector<std::string> scanned = ScannedFiles(folders.crowded);

    ShownProgram shown;
    TModuleTester& form = shown.form;
    MainWindow& window = shown.window;
    HWND main = static_cast<HWND>(window.NativeHandle());
    BareList bare;

    // The program enters as it does for the user: the list moves, fills,
    // reports the change, and the scan runs; then the window paints.
    auto enter = [&](const std::string& dir) {
        auto t0 = Clock::now();
        form.DirectoryListBox1.SetDirectory(dir);
        UpdateWindow(main);
        return Ms(t0, Clock::now());
    };

    // Once untimed, to warm the caches.
    enter(folders.crowded);
    enter(folders.empty);
    BareTimes times;
    BareWork(folders.crowded, scanned, bare, times);
    times = BareTimes{};

    std::vector<double> program, programEmpty, bareWork;
    bool same = true;
    for (int i = 0; i < rounds; ++i) {
        program.push_back(enter(folders.crowded));
        auto t0 = Clock::now();
        std::vector<std::string> names = BareWork(folders.crowded, scanned, bare, times);
        bareWork.push_back(Ms(t0, Clock::now()));
        same = same && ProgramShows(form, window, names) && static_cast<int>(names.size()) == count;
        programEmpty.push_back(enter(folders.empty));
    }

    std::printf("entering a folder with %d subdirectories, %d rounds%s\n", count, rounds,
                same ? "" : " (WARNING: the program's list differs from the bare one)");
    std::printf("  %-38s %9.1f ms (median)\n", "program: list filled and painted, scan", Median(program));
    std::printf("  %-38s %9.1f ms (median)\n", "  (the same for an empty folder)", Median(programEmpty));
    std::printf("  %-38s %9.1f ms (median)\n", "bare platform work", Median(bareWork));
    std::printf("  %-38s %9.1f ms (mean)\n", "  enumerate", Mean(times.enumerate));
    std::printf("  %-38s %9.1f ms (mean)\n", "  sort without regard to case", Mean(times.sort));
    std::printf("  %-38s %9.1f ms (mean)\n", "  fill and paint a list box", Mean(times.fill));
    std::printf("  %-38s %9.1f ms (mean)\n", "  the scan's file tests", Mean(times.tests));
    kav::bench::PrintFigures({{"dirlist",
                               "entering a folder of " + std::to_string(count) +
                                   " subdirectories (list filled and painted, scan done)",
                               "the bare listing: enumerate, sort, fill and paint a list box, the file tests", "ms",
                               program, bareWork, 1.5}});
    if (count < 1000) {
        form.DirectoryListBox1.SetDirectory(folders.root);  // not in the folder while it goes
        SetCurrentDirectoryA("C:\\");
        RemoveFolders(folders);
    }
    return same ? 0 : 1;
}
