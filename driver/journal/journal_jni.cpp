/*
 * Carries journal calls over JNI to a Java journal object kept as one global reference. Writing
 * and reading both go through init() first, which makes that object if it is not there yet, and
 * then look up classes, methods and fields again for the call. Writing builds a Java document line
 * by line and hands it over with its date; reading gets one Java document back and cuts it into
 * separate documents where the line's number changes. Failed lookups and Java exceptions checked
 * on the way surface as -4033, while failures inside init() are logged and reported as false.
 */
#include "driver/journal/journal.h"

#include <jni.h>

#include <cstring>

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "link/android/android_bridge.h"

namespace Lum {
namespace Sorn {
namespace Journal {

namespace {

// Class names for loading use slashes without a wrapper; the two Type constants below are the same
// names as JNI descriptors, with a leading L and a closing semicolon, for use inside method and
// field signatures.
const char* const JournalClass = "com/verk/drivers/sorn/journal/Journal";
const char* const DocumentClass = "com/verk/drivers/sorn/journal/Document";
const char* const LineClass = "com/verk/drivers/sorn/journal/Document$DocumentLine";
const char* const DocumentType = "Lcom/verk/drivers/sorn/journal/Document;";
const char* const LineType = "Lcom/verk/drivers/sorn/journal/Document$DocumentLine;";

const int ErrorJournal = -4033;

// Widens the name byte by byte, which is enough for the ASCII class names above.
std::wstring classMissingText(const char* name)
{
    const std::wstring wide(name, name + std::strlen(name));
    return Lum::Utils::String::format(L"Ошибка: не удалось загрузить класс %ls", wide.c_str());
}

// A local reference deleted when the holder goes, however the call ends: a document of many lines must not run out
// of local references, nor leave them to the caller's frame.
template <typename T> class Local {
public:
    Local(JNIEnv* env, T ref) : m_env(env), m_ref(ref) {}
    // DeleteLocalRef is among the few JNI calls allowed while a Java exception is pending, so this
    // may also run during an early exit.
    ~Local()
    {
        if (m_ref)
            m_env->DeleteLocalRef(m_ref);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

    T get() const { return m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }

private:
    JNIEnv* m_env;
    T m_ref;
};

// A Java exception left by the last call becomes -4033 with its text; it is cleared on the way.
void checkJava(JNIEnv* env)
{
    if (env->ExceptionCheck())
        Lum::raiseError(ErrorJournal, 0, getException());
}

// Returns a local reference that the caller must release, here by putting it in a Local; raises
// -4033 instead of returning null.
jclass loadClass(const char* name)
{
    jclass cls = Android::ClassLoader::load(name, true);
    if (!cls)
        Lum::raiseError(ErrorJournal, 0, classMissingText(name));
    return cls;
}

// A failed lookup leaves a Java exception pending, so it ends in checkJava and a null id does not
// reach the caller.
jmethodID method(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jmethodID id = env->GetMethodID(cls, name, signature);
    checkJava(env);
    return id;
}

jfieldID field(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jfieldID id = env->GetFieldID(cls, name, signature);
    checkJava(env);
    return id;
}

// The fields of Document$DocumentLine.
struct LineFields {
    LineFields(JNIEnv* env, jclass cls)
        : font(field(env, cls, "font", "I")), height(field(env, cls, "height", "I")),
          linespacing(field(env, cls, "linespacing", "I")), brightness(field(env, cls, "brightness", "I")),
          doubleWidth(field(env, cls, "doubleWidth", "I")), text(field(env, cls, "text", "Ljava/lang/String;"))
    {
    }

    jfieldID font;
    jfieldID height;
    jfieldID linespacing;
    jfieldID brightness;
    jfieldID doubleWidth;
    jfieldID text;
};

} // namespace

Journal::Journal()
{
    // The result may be ignored: a journal that could not be made now is tried again by the next
    // read or write.
    init();
}

Journal::~Journal()
{
    // Runs at process exit for the shared instance, when the VM may be gone; without a VM or an
    // environment for this thread the reference is left alone.
    if (!m_journal || !javaVM())
        return;
    if (JNIEnv* env = jniEnv())
        env->DeleteGlobalRef(m_journal);
}

// Can be called repeatedly and from several threads: once the object exists, later calls return
// true without touching Java classes. A failure leaves m_journal null, so the next call starts
// afresh.
bool Journal::init()
{
    jobject context = androidContext();
    JNIEnv* env = jniEnv();
    if (!context || !env)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_journal)
        return true;
    Local<jclass> cls(env, Android::ClassLoader::load(JournalClass, true));
    if (!cls) {
        log()->write_log(2, L"%ls", classMissingText(JournalClass).c_str());
        return false;
    }
    jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "(Landroid/content/Context;)V");
    if (!ctor) {
        // Taking the exception's text here also keeps it from staying pending when false is
        // returned to a caller that goes on using JNI.
        log()->write_log(2, L"%ls", getException().c_str());
        return false;
    }
    Local<jobject> journal(env, env->NewObject(cls.get(), ctor, context));
    if (env->ExceptionCheck() || !journal) {
        log()->write_log(2, L"%ls", getException().c_str());
        return false;
    }
    // The local reference dies with its holder and belongs to this thread; the global one outlives
    // the call and can be used from other threads.
    m_journal = env->NewGlobalRef(journal.get());
    return m_journal != nullptr;
}

// Builds the whole Java document before calling the journal, so an error in any line raises -4033
// with nothing written.
void Journal::writeDocument(std::wstring const& fn, int shift, int number, std::vector<DocumentLine> const& lines,
                            tm const& dateTime)
{
    if (!init())
        Lum::raiseError(ErrorJournal);
    // A JNIEnv belongs to one thread, so it is fetched for the call and not kept in the object.
    JNIEnv* env = jniEnv();
    Local<jclass> documentClass(env, loadClass(DocumentClass));
    Local<jclass> lineClass(env, loadClass(LineClass));
    jmethodID documentCtor = method(env, documentClass.get(), "<init>", "()V");
    jmethodID add = method(env, documentClass.get(), "add", (std::string("(") + LineType + ")V").c_str());
    jmethodID lineCtor = method(env, lineClass.get(), "<init>", "()V");
    const LineFields fields(env, lineClass.get());

    Local<jobject> document(env, env->NewObject(documentClass.get(), documentCtor));
    checkJava(env);
    for (const DocumentLine& line : lines) {
        // Scoped to one pass of the loop, so the item and its text are released before the next
        // line is made.
        Local<jobject> item(env, env->NewObject(lineClass.get(), lineCtor));
        checkJava(env);
        env->SetIntField(item.get(), fields.font, line.font);
        env->SetIntField(item.get(), fields.height, line.height);
        env->SetIntField(item.get(), fields.linespacing, line.linespacing);
        env->SetIntField(item.get(), fields.brightness, line.brightness);
        env->SetIntField(item.get(), fields.doubleWidth, line.doubleWidth ? 1 : 0);
        Local<jstring> text(env, ws2js(env, line.text.c_str()));
        checkJava(env);
        env->SetObjectField(item.get(), fields.text, text.get());
        env->CallVoidMethod(document.get(), add, item.get());
        checkJava(env);
    }

    // The class is taken from the object itself, which spares another load by name.
    Local<jclass> journalClass(env, env->GetObjectClass(m_journal));
    const std::string signature = std::string("(Ljava/lang/String;II") + DocumentType + "Ljava/util/Date;)V";
    jmethodID write = method(env, journalClass.get(), "writeDocument", signature.c_str());
    Local<jstring> fnText(env, ws2js(env, fn.c_str()));
    checkJava(env);
    // tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 goes out as year
    // 2000, month 1.
    Local<jobject> date(env, toDate(dateTime.tm_year + 1900, dateTime.tm_mon + 1, dateTime.tm_mday, dateTime.tm_hour,
                                    dateTime.tm_min, dateTime.tm_sec));
    checkJava(env);
    // The arguments are variadic and unchecked by the compiler: their order and types must follow
    // the signature built above.
    env->CallVoidMethod(m_journal, write, fnText.get(), static_cast<jint>(shift), static_cast<jint>(number),
                        document.get(), date.get());
    checkJava(env);
}

std::vector<std::vector<IJournal::DocumentLine>> Journal::getDocumentsByNumbers(std::wstring const& fn, unsigned from,
                                                                                unsigned to)
{
    // The host's class names this one in the singular.
    return getDocuments("getDocumentByNumbers", fn, from, to);
}

std::vector<std::vector<IJournal::DocumentLine>> Journal::getDocumentsBySessions(std::wstring const& fn, unsigned from,
                                                                                 unsigned to)
{
    // Shares the reader with the lookup by numbers; the Java method name is the sole difference,
    // so both Java methods must have the same signature.
    return getDocuments("getDocumentsBySessions", fn, from, to);
}

std::vector<std::vector<IJournal::DocumentLine>> Journal::getDocuments(const char* name, std::wstring const& fn,
                                                                       unsigned from, unsigned to)
{
    if (!init())
        Lum::raiseError(ErrorJournal);
    JNIEnv* env = jniEnv();
    Local<jclass> documentClass(env, loadClass(DocumentClass));
    Local<jclass> lineClass(env, loadClass(LineClass));
    jmethodID getLine = method(env, documentClass.get(), "getLine", (std::string("(I)") + LineType).c_str());
    jmethodID size = method(env, documentClass.get(), "size", "()I");
    const LineFields fields(env, lineClass.get());
    // This field is needed just for splitting the result; writeDocument does not set it, as it
    // passes the number to the journal instead.
    jfieldID numberField = field(env, lineClass.get(), "number", "I");

    Local<jclass> journalClass(env, env->GetObjectClass(m_journal));
    const std::string signature = std::string("(Ljava/lang/String;II)") + DocumentType;
    jmethodID get = method(env, journalClass.get(), name, signature.c_str());
    Local<jstring> fnText(env, ws2js(env, fn.c_str()));
    checkJava(env);
    Local<jobject> document(
        env, env->CallObjectMethod(m_journal, get, fnText.get(), static_cast<jint>(from), static_cast<jint>(to)));
    checkJava(env);

    std::vector<std::vector<DocumentLine>> documents;
    // A null document means nothing was found and gives an empty list, not an error.
    if (!document)
        return documents;
    const jint count = env->CallIntMethod(document.get(), size);
    checkJava(env);
    std::vector<DocumentLine> current;
    jint currentNumber = 0;
    for (jint i = 0; i < count; ++i) {
        Local<jobject> item(env, env->CallObjectMethod(document.get(), getLine, i));
        checkJava(env);
        if (!item)
            continue;
        const jint number = env->GetIntField(item.get(), numberField);
        // A change of number closes the current document: lines numbered 7, 7, 8 give two
        // documents, of two and one lines. Only neighbours are compared, so 7, 8, 7 would give
        // three.
        if (!current.empty() && number != currentNumber) {
            documents.push_back(std::move(current));
            current.clear();
        }
        currentNumber = number;
        DocumentLine line;
        line.text = js2ws(static_cast<jstring>(env->GetObjectField(item.get(), fields.text)), true);
        line.doubleWidth = env->GetIntField(item.get(), fields.doubleWidth) != 0;
        line.height = env->GetIntField(item.get(), fields.height);
        line.font = env->GetIntField(item.get(), fields.font);
        line.linespacing = env->GetIntField(item.get(), fields.linespacing);
        line.brightness = env->GetIntField(item.get(), fields.brightness);
        current.push_back(std::move(line));
    }
    // The last document has no following line to close it, so it is added here; with no lines at
    // all nothing is added.
    if (!current.empty())
        documents.push_back(std::move(current));
    return documents;
}

} // namespace Journal
} // namespace Sorn
} // namespace Lum
