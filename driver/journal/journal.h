#pragma once

#include <mutex>

#include "driver/journal/ijournal.h"

// jni.h's object type (jobject is a pointer to it), named here so that builds without Java need no JNI headers.
class _jobject;

namespace Lum {
namespace Sorn {
namespace Journal {

// The journal of the host application's Java classes "com/verk/drivers/sorn/journal/Journal", "Document" and
// "Document$DocumentLine". Without the Java object (no VM, no Android context, the class missing, or a build without
// Java) every call fails with -4033 and calls nothing.
class Journal : public IJournal {
public:
    Journal();
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Whether the Java journal object is there, making it when it can.
    bool init();

    void writeDocument(std::wstring const& fn, int shift, int number, std::vector<DocumentLine> const& lines,
                       tm const& dateTime) override;
    std::vector<std::vector<DocumentLine>> getDocumentsByNumbers(std::wstring const& fn, unsigned from,
                                                                 unsigned to) override;
    std::vector<std::vector<DocumentLine>> getDocumentsBySessions(std::wstring const& fn, unsigned from,
                                                                  unsigned to) override;

private:
    std::vector<std::vector<DocumentLine>> getDocuments(const char* method, std::wstring const& fn, unsigned from,
                                                        unsigned to);

    // A global reference to the Java journal; null until init made it. The lock keeps two first calls from making
    // two.
    std::mutex m_lock;
    _jobject* m_journal = nullptr;
};

} // namespace Journal
} // namespace Sorn
} // namespace Lum
