// The program's reader of a language file ("[section]" and "key=text"
// lines, any Unicode encoding with a byte-order mark). Whatever the file
// holds, reading it and looking up its keys must not fail.
#include "fuzz_support.h"
#include "base/language.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::Folder() + "/language.ini";
    fuzzsupport::WriteFile(path, data, size);
    CIniReader reader(QString::fromStdString(path));
    const QString name = reader.GetValue(QStringLiteral("Info/Language"));
    reader.GetValue(QStringLiteral("String/OK"));
    if (name.size() > int(size))
        std::abort();
    return 0;
}
