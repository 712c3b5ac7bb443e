/*
 * Starts a JVM through the JNI invocation interface, and captures the process's standard output by
 * pointing descriptor 1 at a temporary file until it is restored.
 */
#include "tests/support/jvm/test_jvm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace SornTest {

JavaVM* createTestJvm(const std::string& classPath)
{
    // A named string, so that the characters options[1] points to outlive JNI_CreateJavaVM.
    const std::string classPathOption = "-Djava.class.path=" + classPath;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>("-Xcheck:jni");
    options[1].optionString = const_cast<char*>(classPathOption.c_str());
    options[2].optionString = const_cast<char*>("-Xrs");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 3;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* created = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&created, reinterpret_cast<void**>(&env), &args) != JNI_OK)
        throw std::runtime_error("JNI_CreateJavaVM failed");
    return created;
}

JvmOutputCapture::JvmOutputCapture()
{
    char name[] = "/tmp/sorn-jvm-out-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    m_path = name;
    // Text still buffered belongs to the old target, so it goes out before descriptor 1 changes.
    std::fflush(stdout);
    m_saved = dup(1);
    dup2(fd, 1);
    ::close(fd);
}

JvmOutputCapture::~JvmOutputCapture()
{
    finish();
}

std::string JvmOutputCapture::finish()
{
    // Already finished: the destructor's call after an explicit finish() stops here and leaves
    // descriptor 1 alone.
    if (m_saved < 0)
        return std::string();
    std::fflush(stdout);
    dup2(m_saved, 1);
    ::close(m_saved);
    m_saved = -1;
    std::ifstream in(m_path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(m_path.c_str());
    return text.str();
}

} // namespace SornTest
