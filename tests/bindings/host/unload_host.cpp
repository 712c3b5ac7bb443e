// A host that loads libsorn.so at run time, as the test program and the 1C platform's add-in loaders do, makes and
// releases one driver object while its log folder holds a log past the rotation size (the object's first line moves it
// aside and starts its compression), unloads the library and lives on. It ends with 0 when nothing of the library ran
// after the unload, the unload was not held by the compression, and the moved log is whole: left as it was or
// compressed, with no unfinished copy beside it. Otherwise it prints what it found and ends with 1.
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The leak checker's switches where it is linked in: the driver's process-wide objects (its log) are left behind by an
// unload, and are no leak of this host's.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// Far more than a block of the compression needs, and far less than compressing the whole log takes.
const long UnloadBoundMs = 600;
const int LogMebibytes = 32;

int failures = 0;

void fail(const std::string& what)
{
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string gunzip(const std::string& path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in)
        return std::string();
    std::string text;
    char buffer[65536];
    int got;
    while ((got = gzread(in, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    gzclose(in);
    return text;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

bool mapped(const std::string& path)
{
    return readFile("/proc/self/maps").find(path) != std::string::npos;
}

// Lines of a log full of dumps: hex pairs, which compress slowly enough for the unload to come while it runs.
std::string bigLog()
{
    std::string text;
    unsigned state = 12345;
    const char hex[] = "0123456789ABCDEF";
    while (text.size() < static_cast<size_t>(LogMebibytes) * 1024 * 1024) {
        text += "[2024.05.17 13:45:09+123 I T:0000004242:7F00AB12] COM <- ";
        for (int i = 0; i < 64; ++i) {
            state = state * 1103515245U + 12345U;
            const unsigned byte = (state >> 16) & 0xFF;
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
            text += ' ';
        }
        text += " (64 bytes total)\n";
    }
    return text;
}

} // namespace

int main()
{
    char folderTemplate[] = "/tmp/sorn-unload-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::printf("FAILED: no temporary folder\n");
        return 1;
    }
    const std::string folder = folderTemplate;
    const std::string log = bigLog();
    {
        std::ofstream out(folder + "/sorn_log.txt", std::ios::binary);
        out << log;
    }
    setenv("KLV9_LOG_DIR", folder.c_str(), 1);
    setenv("KLV9_LOG_ROTATION_SIZE", "1048576", 1);
    unsetenv("KLV9_LOG_NO_COMPRESS");
    unsetenv("KLV9_LOG_ROTATION");

    if (__lsan_disable)
        __lsan_disable();
    void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("FAILED: %s\n", dlerror());
        return 1;
    }
    auto create = reinterpret_cast<void* (*)(int)>(dlsym(library, "CreateSornInterface"));
    auto release = reinterpret_cast<void (*)(void**)>(dlsym(library, "ReleaseSornInterface"));
    if (!create || !release) {
        std::printf("FAILED: an entry point is missing\n");
        return 1;
    }
    void* sorn = create(15);
    if (!sorn)
        fail("no driver object");
    release(&sorn);

    const auto unloading = std::chrono::steady_clock::now();
    dlclose(library);
    if (__lsan_enable)
        __lsan_enable();
    const long unloadMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - unloading).count());
    std::printf("unload took %ld ms\n", unloadMs);
    if (unloadMs > UnloadBoundMs)
        fail("the unload waited " + std::to_string(unloadMs) + " ms");
    // Without this the test would prove nothing: a library that stays loaded keeps its threads' code.
    if (mapped(SORN_LIBRARY_PATH))
        fail("the library is still loaded after its unload");

    // A thread of the library left running would now fault on its unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string moved = folder + "/sorn_log.old.txt";
    const std::string plain = readFile(moved);
    const std::string packed = gunzip(moved + ".gz");
    if (plain == log)
        std::printf("the moved log was left uncompressed\n");
    else if (packed == log && access(moved.c_str(), F_OK) != 0)
        std::printf("the moved log was compressed\n");
    else
        fail("the moved log is not whole (" + std::to_string(plain.size()) + " bytes plain, " +
             std::to_string(packed.size()) + " bytes compressed)");
    for (const std::string& name : entries(folder)) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            fail("an unfinished copy was left: " + name);
        std::remove((folder + "/" + name).c_str());
    }
    rmdir(folder.c_str());
    return failures == 0 ? 0 : 1;
}
