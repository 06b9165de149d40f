// Replays seed inputs through a libFuzzer entry point, one after another in
// this process. A check that fails in the entry point traps or aborts, so the
// failing seed is named from the signal handler before the process dies.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// What the signal handler writes: set before each seed, so the handler only
// has to write bytes that already exist.
std::string g_failure_line;

constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE, SIGTRAP};

const char* signal_name(int number) {
    switch (number) {
        case SIGABRT: return "SIGABRT (abort)";
        case SIGILL: return "SIGILL (a check trapped)";
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGTRAP: return "SIGTRAP";
    }
    return "a fatal signal";
}

void write_all(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= std::size_t(n);
    }
}

extern "C" void on_fatal_signal(int number) {
    write_all(g_failure_line.data(), g_failure_line.size());
    const char* name = signal_name(number);
    write_all(name, std::char_traits<char>::length(name));
    write_all("\n", 1);
    // SA_RESETHAND restored the default action: the process dies of the signal.
    std::raise(number);
}

void install_fatal_signal_handlers() {
    // A seed that overflows the stack still gets its line.
    static std::vector<char> alternate_stack(1 << 16);
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int number : kFatalSignals) sigaction(number, &action, nullptr);
}

// The files an argument names: the file itself, or a directory's regular files in name order.
std::vector<fs::path> seed_files(const fs::path& argument, std::error_code& error) {
    if (!fs::is_directory(argument, error)) {
        if (error) return {};
        return {argument};
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argument, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string target_name(const char* program) {
    std::string name = fs::path(program).filename().string();
    constexpr std::string_view kSuffix = "_replay";
    if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string target = target_name(argv[0]);
    if (argc < 2) {
        fmt::print(stderr, "usage: {} SEED_FILE_OR_DIRECTORY...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> seeds;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        auto files = seed_files(argv[i], error);
        if (error) {
            fmt::print(stderr, "{}: cannot read the seeds at {}: {}\n", target, argv[i], error.message());
            return 1;
        }
        if (files.empty()) {
            fmt::print(stderr, "{}: no seeds in {}\n", target, argv[i]);
            return 1;
        }
        seeds.insert(seeds.end(), files.begin(), files.end());
    }

    install_fatal_signal_handlers();
    for (const fs::path& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) {
            fmt::print(stderr, "{}: cannot read seed {}\n", target, seed.string());
            return 1;
        }
        g_failure_line = fmt::format("{}: seed {} failed a check: ", target, seed.string());
        // libFuzzer allows 0 and -1 (keep the input out of the corpus); the rest is reserved.
        const int result = LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        if (result != 0 && result != -1) {
            fmt::print(stderr, "{}: seed {} returned {}, which libFuzzer does not allow\n", target, seed.string(),
                       result);
            return 1;
        }
    }
    fmt::print("{}: {} seeds replayed, every check held\n", target, seeds.size());
    return 0;
}
