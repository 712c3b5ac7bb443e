#include "foundation/log_rotation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "foundation/compress_jobs.h"
#include "foundation/log.h"
#include "foundation/log_folder.h"
#include "foundation/log_format.h"
#include "foundation/log_names.h"
#include "foundation/log_paths.h"
#include "foundation/platform.h"
#include "foundation/text_conversions.h"

namespace {

using Lum::Utils::LogFormat::toUtf8;

const unsigned long DefaultRotationSize = 10485760UL;
// While the file is open its size is counted from the bytes written; the name is looked up again this often, since
// another process appending to the same log may have grown or moved it.
using Lum::Utils::NameCheckIntervalMs;

// A successor that a rotation without the folder's lock took in the stead of a log another rotation moved first, and
// could not put back (a writer had made the log anew meanwhile), is kept as a moved log of its own: shown under a
// random name where it went to a hidden one, and compressed (unless logName is empty) as one whose writers keep no lock
// that tells anything.
void keepTakenSuccessor(const std::string& name, const std::string& folder, const std::string& stem,
                        const std::string& extension, const std::string& logName)
{
    Lum::Utils::SystemFile successor = Lum::Utils::SystemFile::openRegular(name);
    Lum::Utils::FileIdentity identity;
    if (!successor.identity(identity))
        return;
    std::string shown = name;
    if (name.compare(folder.size(), 1, ".") == 0 &&
        !Lum::Utils::moveToRandomName(successor, folder + stem + ".old", extension, shown))
        shown = name;
    successor.close();
    if (!logName.empty())
        Lum::Utils::startLogCompression(shown, identity, {logName, true});
}

} // namespace

namespace Lum {
namespace Utils {

unsigned long readRotationSize()
{
    // Read as a signed number, as the other variables of the log are: read into an unsigned one, "-5" would wrap to a
    // size no log ever reaches.
    bool ok = false;
    const long long size =
        Lum::Utils::String::fromWString<long long>(Lum::Utils::getenv(L"KLV9_LOG_ROTATION_SIZE"), &ok);
    if (!ok || size < 0 || static_cast<unsigned long long>(size) > std::numeric_limits<unsigned long>::max())
        return DefaultRotationSize;
    return static_cast<unsigned long>(size);
}

} // namespace Utils
} // namespace Lum

unsigned long long formatted_log_t::rotationLimit()
{
    if (m_retryAbove == 0)
        return m_rotationSize;
    // Only the file that could not be moved waits for another rotation size of lines.
    Lum::Utils::FileIdentity now;
    if (Lum::Utils::ownRegularFileIdentity(m_fileNameUtf8, now) && now == m_retryFile)
        return m_retryAbove;
    m_retryAbove = 0;
    return m_rotationSize;
}

bool formatted_log_t::fileAboveRotationSize()
{
    unsigned long long size = 0;
    if (!m_file.isOpen()) {
        m_file.sizeByName(m_fileNameUtf8, size);
        return size > m_rotationSize && size > rotationLimit();
    }
    const unsigned long long limit = m_retryAbove > m_rotationSize ? m_retryAbove : m_rotationSize;
    if (m_file.size() <= limit && Lum::Utils::stop_wait(m_nameCheckedAt, NameCheckIntervalMs))
        return false;
    m_nameCheckedAt = Lum::Utils::get_tick_count();
    switch (m_file.sizeByName(m_fileNameUtf8, size)) {
    case Lum::Utils::LogFile::NameHolds::OpenFile:
        return size > m_rotationSize && size > rotationLimit();
    case Lum::Utils::LogFile::NameHolds::OtherFile:
    case Lum::Utils::LogFile::NameHolds::Nothing:
        // Another process moved the file aside (or it was removed): the next line goes to the file under the name.
        m_file.close();
        return size > m_rotationSize && size > rotationLimit();
    case Lum::Utils::LogFile::NameHolds::OtherUsersFile:
        // Not the user's log: never moved aside, and never written (the next line's open refuses it).
        m_file.close();
        return false;
    case Lum::Utils::LogFile::NameHolds::Unknown:
        break;
    }
    return false;
}

bool formatted_log_t::moveStamped(Lum::Utils::SystemFile& held, const std::string& folder, const std::string& stamped,
                                  const std::string& extension, std::string& moved, std::string& tookAnother)
{
    // Later moves within the same second take counted names, which sort after the second's first one and before the
    // next second's: the alphabetical order stays the order of age. Other processes (and other copies of the library)
    // moved their logs into the same folder, and a pruning may have removed the second's first names since: a move
    // continues after the highest name of the second found there, or after this log's own last one. A name whose
    // compressed copy exists is taken too.
    const std::string first = folder + stamped;
    int number = first == m_lastStamped ? m_lastCounter + 1 : 0;
    number = std::max(number, Lum::Utils::highestCounterIn(folder, stamped, extension) + 1);
    for (int tried = 0; tried < Lum::Utils::CountedNamesTried && number <= Lum::Utils::MaxCounter; ++tried, ++number) {
        if (number == 0) {
            moved = first + extension;
        } else {
            char counter[16];
            std::snprintf(counter, sizeof counter, "_%0*d", Lum::Utils::CounterDigits, number);
            moved = first + counter + extension;
        }
        if (Lum::Utils::nameTaken(moved + ".gz"))
            continue;
        switch (Lum::Utils::moveToFreshName(held, moved)) {
        case Lum::Utils::FreshMove::Moved:
            m_lastStamped = first;
            m_lastCounter = number;
            return true;
        case Lum::Utils::FreshMove::Taken:
            break;
        case Lum::Utils::FreshMove::TookAnother:
            tookAnother = moved;
            return false;
        case Lum::Utils::FreshMove::Failed:
            return false;
        }
    }
    return Lum::Utils::moveToRandomName(held, first, extension, moved, &tookAnother);
}

void formatted_log_t::retryMoveLater(const Lum::Utils::FileIdentity& identity)
{
    unsigned long long size = 0;
    m_file.sizeByName(m_fileNameUtf8, size);
    const unsigned long long after = size + m_rotationSize;
    m_retryAbove = after < size ? ~0ULL : after;
    m_retryFile = identity;
}

void formatted_log_t::moveLogFileIfNeeded()
{
    CriticalSectionLocker lock(m_lock);
    if (!fileAboveRotationSize())
        return;
    m_file.close();
    // The file judged past the size is the only one moved, and the compression is told which file that was, so that no
    // other put under the moved name is read or removed. A file of another user under the log's name is not the
    // user's log: it is left alone.
    Lum::Utils::FileIdentity identity;
    if (!Lum::Utils::ownRegularFileIdentity(m_fileNameUtf8, identity))
        return;
    // A log already above the size is moved before this process ever opens it, so the opening's mode change has not
    // run: the moved log, which outlives the move, is made the user's alone first.
    Lum::Utils::restrictToOwner(m_fileNameUtf8, identity);

    const std::string folder = Lum::Utils::logFolderName();
    const std::string base = toUtf8(m_baseName);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    Lum::Utils::removeDeadParts(folder, stem, extension);

    // Other rotations move logs only under the folder's lock, and a compression of an earlier moved log looks at its
    // name and then replaces its compressed copy and removes it under it: no other move comes in between. One that
    // another process holds past the wait (a rotation or a compression stopped midway) may be about to move this very
    // file by its name: nothing moves now, and the file is tried again after another rotation size of lines. Where the
    // system refuses it (the folder keeps no locks, or none are had on Windows) the look below is the last step
    // before the move, and a move by name that took another file puts that file back.
    bool heldElsewhere = false;
    Lum::Utils::SystemFile folderHeld = Lum::Utils::lockLogFolder(folder, base, &heldElsewhere);
    if (!folderHeld.isOpen() && heldElsewhere) {
        retryMoveLater(identity);
        return;
    }
    // The file is moved through a file of its own opened on it, and only while the name still holds it past the size:
    // when another process moved it first, this one moves nothing (least of all the successor, or an empty file) and
    // starts no compression; the next line opens the new log. On Windows the file held shares no deletion, so no other
    // process renames it (another rotation holding it fails to open it, and is done) until it is moved through it.
    Lum::Utils::SystemFile held = Lum::Utils::SystemFile::openRegular(m_fileNameUtf8);
    Lum::Utils::FileIdentity heldIdentity;
    unsigned long long size = 0;
    if (!held.isOpen()) {
        // A viewer holding it, or another rotation moving it on Windows: tried again later while the name holds it.
        Lum::Utils::FileIdentity now;
        if (Lum::Utils::ownRegularFileIdentity(m_fileNameUtf8, now) && now == identity)
            retryMoveLater(identity);
        return;
    }
    if (!held.identity(heldIdentity) || heldIdentity != identity || !held.stillNamed() ||
        m_file.sizeByName(m_fileNameUtf8, size) != Lum::Utils::LogFile::NameHolds::OtherFile || size <= m_rotationSize)
        return;

    // Whether the folder's lock keeps every other rotation out: not where some writer's lock may reach nobody (an NFS
    // client without lock service rotates without it).
    const bool serialised = folderHeld.isOpen() && !Lum::Utils::writersMayKeepNoLock(folder, base);
    std::string moved;
    // Where a successor was taken in the file's stead and could not be put back (no folder lock): its name.
    std::string tookAnother;
    bool done;
    if (!needFullLog()) {
        // Each rotation replaces the last one's moved log; when that name cannot take it (a folder made there, or on
        // Windows a compression's open file), a random one does.
        const std::string old = folder + stem + ".old" + extension;
        // Without the folder's lock another rotation may be moving at the same moment, and a rename by name would
        // then put the successor over the last moved log, which is lost: the file first goes under a fresh hidden
        // name of its own (nothing is replaced there, and a wrong file is put back), and only from there over it.
        std::string aside;
        if (!serialised &&
            !Lum::Utils::moveToRandomName(held, folder + "." + stem + ".old", extension, aside, &tookAnother)) {
            done = false;
        } else {
            moved = old;
            done =
                held.renameOver(moved) || Lum::Utils::moveToRandomName(held, folder + stem + ".old", extension, moved);
            if (!done && !aside.empty()) {
                // Kept where it went rather than lost.
                moved = aside;
                done = true;
            }
        }
    } else {
        bool ok = false;
        int count = Lum::Utils::String::fromWString<int>(Lum::Utils::getenv(L"KLV9_LOG_ROTATION_COUNT"), &ok);
        if (!ok)
            count = -1;
        const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "_%d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour,
                      now.minute, now.second);
        if (count >= 0)
            Lum::Utils::pruneMovedLogs(
                folder, [&](const std::string& name) { return Lum::Utils::isRotatedLogName(name, stem, extension); },
                count - 1LL, std::string());
        done = moveStamped(held, folder, stem + stamp, extension, moved, tookAnother);
    }
    // The compression opens the moved log without sharing its deletion: this file goes first.
    held.close();
    if (!tookAnother.empty())
        keepTakenSuccessor(tookAnother, folder, stem, extension, m_compress ? base : std::string());

    if (!done) {
        // The file cannot be moved (a viewer holds it, the folder refuses): the next try comes after another rotation
        // size of lines, not at every line.
        retryMoveLater(identity);
        return;
    }
    m_retryAbove = 0;
    // The last one's moved log under a random name is replaced too, and so is what a rotation killed midway left.
    if (!needFullLog()) {
        Lum::Utils::pruneMovedLogs(
            folder, [&](const std::string& name) { return Lum::Utils::isRandomOldName(name, stem, extension); }, 0,
            moved.substr(folder.size()));
        Lum::Utils::removeDeadPlaceholders(folder, stem, extension, moved.substr(folder.size()));
    }
    folderHeld.close();
    if (m_compress)
        Lum::Utils::startLogCompression(moved, identity, {base, m_file.writtenWithoutLock()});
}

bool needFullLog()
{
    static const bool full = Lum::Utils::getenv(L"KLV9_LOG_ROTATION") == L"FULL";
    return full;
}

bool removeInvalidLogs(const std::wstring& name)
{
    return !Lum::Utils::isRotatedLogName(toUtf8(name), "sorn_log", ".txt");
}

bool alphabetical(const std::wstring& a, const std::wstring& b)
{
    return a < b;
}
