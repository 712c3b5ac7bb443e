// The time to load libsorn: dlopen in a fresh child process each round, so every round loads and initialises the
// library anew (the file itself stays in the page cache after the first round).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Nanoseconds dlopen took in a new child; negative when the load failed.
std::int64_t loadOnceInChild()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        void* library = ::dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        const auto end = std::chrono::steady_clock::now();
        std::int64_t ns = library ? std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() : -1;
        ssize_t written = ::write(fds[1], &ns, sizeof ns);
        ::_exit(written == sizeof ns ? 0 : 1);
    }
    ::close(fds[1]);
    std::int64_t ns = -1;
    if (child < 0 || ::read(fds[0], &ns, sizeof ns) != sizeof ns)
        ns = -1;
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return ns;
}

void BM_LoadLibrary(benchmark::State& state)
{
    for (auto _ : state) {
        const std::int64_t ns = loadOnceInChild();
        if (ns < 0) {
            state.SkipWithError("dlopen of " SORN_LIBRARY_PATH " failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
}
BENCHMARK(BM_LoadLibrary)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
