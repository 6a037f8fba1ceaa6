// Runs a fuzz target's entry point once on the empty input, then on each given
// file and on every file of each given folder, without libFuzzer: the test build runs every seed
// input this way under the compiler's sanitizers. Each input's name is
// printed before it runs, and a crash names the input it was on.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORRIN_REPLAY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORRIN_REPLAY_SANITIZER 1
#endif
#endif
#ifdef ORRIN_REPLAY_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Larger inputs are refused rather than read: seeds are small by design.
constexpr size_t kMaxInputBytes = 16u << 20;

// The input being run, for the crash reports; set before each run.
const char* currentInput = nullptr;

void writeRaw(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

void reportCrash() {
    if (currentInput == nullptr) return;
    writeRaw("fuzz replay: crashed on ");
    writeRaw(currentInput);
    writeRaw("\n");
}

extern "C" void onSignal(int signal) {
    reportCrash();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Signals the sanitizer runtime already reports (it calls the death callback)
// keep its handler; the others get one that names the input and re-raises.
void installCrashReports() {
#ifdef ORRIN_REPLAY_SANITIZER
    __sanitizer_set_death_callback(reportCrash);
#endif
    for (int signal : {SIGABRT, SIGILL, SIGFPE, SIGSEGV, SIGBUS}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

bool readInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (bytes.size() + n > kMaxInputBytes) {
            std::fclose(file);
            error = "larger than " + std::to_string(kMaxInputBytes) + " bytes";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "read error";
    return !failed;
}

// The regular files of a folder, hidden ones left out, in name order.
bool listFolder(const std::string& folder, std::vector<std::string>& paths, std::string& error) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(path);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    paths.insert(paths.end(), names.begin(), names.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat info {};
        if (::stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "fuzz replay: cannot open %s: %s\n", argv[i], std::strerror(errno));
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            inputs.push_back(argv[i]);
            continue;
        }
        std::string error;
        size_t before = inputs.size();
        if (!listFolder(argv[i], inputs, error)) {
            std::fprintf(stderr, "fuzz replay: cannot read folder %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        // A target without seeds would pass without running anything.
        if (inputs.size() == before) {
            std::fprintf(stderr, "fuzz replay: no inputs in %s\n", argv[i]);
            return 1;
        }
    }

    installCrashReports();
    // Every target first meets the empty input, which libFuzzer tries first
    // and which no seed folder need hold: an allocation of no bytes, so that
    // any read of it is a sanitizer report.
    {
        std::unique_ptr<uint8_t[]> empty(new uint8_t[0]);
        std::printf("(empty input)\n");
        std::fflush(stdout);
        currentInput = "(empty input)";
        LLVMFuzzerTestOneInput(empty.get(), 0);
        currentInput = nullptr;
    }
    std::vector<uint8_t> bytes;
    for (const std::string& path : inputs) {
        std::string error;
        if (!readInput(path, bytes, error)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stdout);
        // A copy of exactly the input's size, as libFuzzer passes it, so that
        // a read past its end is a sanitizer report; never a null pointer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        currentInput = path.c_str();
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
        currentInput = nullptr;
    }
    std::printf("fuzz replay: %zu inputs ran\n", inputs.size() + 1);
    return 0;
}
