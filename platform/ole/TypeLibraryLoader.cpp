/*
 * Turns a JSON document into a checked TypeLibrary, or throws ETypeLibError naming the source and
 * the place of the fault. Both entry points hand their bytes to load, which parses the JSON and
 * passes the root object to a Reader; that reads the library's own fields, then its types in
 * document order. Order matters: a parent or implemented interface is looked up among the types
 * read so far, so it must stand earlier in the document. Reading stops at the first fault, and no
 * partial library is returned.
 */
#include "TypeLibraryLoader.h"

#include "OleErrors.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <limits>
#include <map>

namespace ole {

namespace {

// Reads one document, naming the place of every fault.
class Reader {
public:
    explicit Reader(QString source) : source_(std::move(source)) {}

    TypeLibrary library(const QJsonObject& root);

private:
    // Being noreturn, it lets callers go on after a check as if the value were good, as guid does
    // when it dereferences its result. An empty where is left out, so a fault at the root reads
    // "source: what" and others "source: where: what".
    [[noreturn]] void fail(const QString& where, const QString& what) const
    {
        QString text = source_ + QStringLiteral(": ");
        if (!where.isEmpty())
            text += where + QStringLiteral(": ");
        throw ETypeLibError((text + what).toStdString());
    }

    // Refusing unknown keys catches a misspelt optional field, which would otherwise count as
    // absent and silently take its default.
    void onlyFields(const QJsonObject& o, const QString& where, const QStringList& allowed) const
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!allowed.contains(it.key()))
                fail(where, QStringLiteral("unknown field \"%1\"").arg(it.key()));
    }

    // Only an absent key is undefined. An explicit JSON null passes here and is refused by the
    // type check of the caller.
    QJsonValue field(const QJsonObject& o, const QString& where, const QString& key) const
    {
        QJsonValue v = o.value(key);
        if (v.isUndefined())
            fail(where, QStringLiteral("\"%1\" is missing").arg(key));
        return v;
    }

    // An absent optional field gives an empty string. A required one must be present but may still
    // be empty; name() adds that check.
    QString text(const QJsonObject& o, const QString& where, const QString& key, bool required = true) const
    {
        QJsonValue v = required ? field(o, where, key) : o.value(key);
        if (v.isUndefined())
            return QString();
        if (!v.isString())
            fail(where, QStringLiteral("\"%1\" must be a string").arg(key));
        return v.toString();
    }

    QString name(const QJsonObject& o, const QString& where) const
    {
        QString n = text(o, where, QStringLiteral("name"));
        if (n.isEmpty())
            fail(where, QStringLiteral("\"name\" is empty"));
        return n;
    }

    // An absent optional field gives 0 without a range check, so 0 has to be a fitting default
    // wherever required is false.
    std::int64_t integer(const QJsonObject& o, const QString& where, const QString& key, std::int64_t low,
                         std::int64_t high, bool required = true) const
    {
        QJsonValue v = required ? field(o, where, key) : o.value(key);
        if (v.isUndefined())
            return 0;
        // A value that is no number becomes NaN and fails the test below, as does a fraction: 3.0
        // passes, 3.5 does not. The bounds used in this code fit in 32 bits, which a double holds
        // exactly, so neither the comparison nor the cast loses anything.
        double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || std::floor(d) != d || d < double(low) || d > double(high))
            fail(where, QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(key).arg(low).arg(high));
        return static_cast<std::int64_t>(d);
    }

    GUID guid(const QJsonObject& o, const QString& where, const QString& key) const
    {
        QString s = text(o, where, key);
        auto g = GUID::fromString(s);
        if (!g)
            fail(where, QStringLiteral("\"%1\" is not a braced GUID: \"%2\"").arg(key, s));
        return *g;
    }

    // Takes exactly two parts: "1.0" gives major 1 and minor 0. With "1" or "1.0.0" the ok flags
    // stay false, and "1.70000" parses but exceeds the 16 bits of a part; all three fail.
    TypeVersion version(const QJsonObject& o, const QString& where) const
    {
        QString s = text(o, where, QStringLiteral("version"));
        QStringList parts = s.split(QLatin1Char('.'));
        bool okMajor = false, okMinor = false;
        uint major = parts.size() == 2 ? parts[0].toUInt(&okMajor) : 0;
        uint minor = parts.size() == 2 ? parts[1].toUInt(&okMinor) : 0;
        if (!okMajor || !okMinor || major > 0xFFFF || minor > 0xFFFF)
            fail(where, QStringLiteral("\"version\" must be \"major.minor\", not \"%1\"").arg(s));
        return {static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor)};
    }

    // An absent optional array reads as an empty one, so callers loop over it without a special
    // case.
    QJsonArray array(const QJsonObject& o, const QString& where, const QString& key, bool required) const
    {
        QJsonValue v = required ? field(o, where, key) : o.value(key);
        if (v.isUndefined())
            return {};
        if (!v.isArray())
            fail(where, QStringLiteral("\"%1\" must be an array").arg(key));
        return v.toArray();
    }

    QJsonObject object(const QJsonValue& v, const QString& where) const
    {
        if (!v.isObject())
            fail(where, QStringLiteral("must be an object"));
        return v.toObject();
    }

    // Combines the named flags by OR, so their order does not matter and a repeated name changes
    // nothing. The caller's table decides which names are allowed; an absent field gives 0.
    std::uint16_t flags(const QJsonObject& o, const QString& where, const QHash<QString, std::uint16_t>& known) const
    {
        std::uint16_t result = 0;
        for (const QJsonValue& v : array(o, where, QStringLiteral("flags"), false)) {
            if (!v.isString())
                fail(where, QStringLiteral("\"flags\" must hold strings"));
            auto it = known.find(v.toString());
            if (it == known.end())
                fail(where, QStringLiteral("unknown flag \"%1\"").arg(v.toString()));
            result |= *it;
        }
        return result;
    }

    ParamInfo param(const QJsonObject& o, const QString& where) const;
    FuncInfo function(const QJsonObject& o, const QString& where) const;
    std::shared_ptr<InterfaceInfo> interface(const QJsonObject& o, const QString& where,
                                             const TypeLibrary& lib) const;
    std::shared_ptr<CoClassInfo> coClass(const QJsonObject& o, const QString& where, const TypeLibrary& lib) const;
    void checkFunctions(const InterfaceInfo& info) const;

    QString source_;
};

// Uses the same words as the document's "kind" field, so messages from checkFunctions read like
// those from function().
const char* kindName(InvokeKind k)
{
    switch (k) {
    case InvokeKind::Method: return "method";
    case InvokeKind::PropertyGet: return "propget";
    case InvokeKind::PropertyPut: return "propput";
    }
    return "";
}

ParamInfo Reader::param(const QJsonObject& o, const QString& where) const
{
    onlyFields(o, where, {QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("flags")});
    ParamInfo p;
    p.name = text(o, where, QStringLiteral("name"), false);
    QString type = text(o, where, QStringLiteral("type"));
    auto vt = varTypeFromName(type.toStdString());
    if (!vt)
        fail(where, QStringLiteral("unknown type \"%1\"").arg(type));
    // Only scalar types and VARIANT are accepted, so a type name can be known to varTypeFromName
    // and still be refused here.
    if (!(isScalarType(*vt) || *vt == VT_VARIANT))
        fail(where, QStringLiteral("type %1 cannot be a parameter's").arg(type));
    p.type = *vt;
    static const QHash<QString, std::uint16_t> known = {
        {QStringLiteral("in"), PARAMFLAG_FIN},
        {QStringLiteral("out"), PARAMFLAG_FOUT},
        {QStringLiteral("retval"), PARAMFLAG_FRETVAL},
    };
    p.flags = flags(o, where, known);
    // Only "retval" together with "out" is accepted, giving 0x2 | 0x8 = 0xA. Later code can
    // therefore test for a retval alone and rely on its being out.
    if ((p.flags & PARAMFLAG_FRETVAL) && !(p.flags & PARAMFLAG_FOUT))
        fail(where, QStringLiteral("a retval parameter must be out"));
    return p;
}

FuncInfo Reader::function(const QJsonObject& o, const QString& where) const
{
    onlyFields(o, where,
               {QStringLiteral("name"), QStringLiteral("dispId"), QStringLiteral("kind"), QStringLiteral("slot"),
                QStringLiteral("params"), QStringLiteral("helpString")});
    FuncInfo f;
    f.name = name(o, where);
    QString kind = text(o, where, QStringLiteral("kind"));
    if (kind == QLatin1String("method"))
        f.kind = InvokeKind::Method;
    else if (kind == QLatin1String("propget"))
        f.kind = InvokeKind::PropertyGet;
    else if (kind == QLatin1String("propput"))
        f.kind = InvokeKind::PropertyPut;
    else
        fail(where, QStringLiteral("unknown kind \"%1\" (method, propget or propput)").arg(kind));
    // The kind is part of the place because a property's get and put have the same name; a message
    // then starts, for example, with "IShape.Width (propget)".
    const QString at = where + QLatin1Char('.') + f.name + QStringLiteral(" (") + kind + QLatin1Char(')');
    // Dispatch ids are signed, so negative ones are accepted over the full 32-bit range.
    f.dispId = static_cast<DISPID>(integer(o, at, QStringLiteral("dispId"), std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
    // Only the range is tested here. Whether the slot fits its neighbours depends on the whole
    // interface and is left to checkFunctions.
    f.slot = static_cast<int>(integer(o, at, QStringLiteral("slot"), 0, 0xFFFF));
    f.helpString = text(o, at, QStringLiteral("helpString"), false);
    const QJsonArray params = array(o, at, QStringLiteral("params"), false);
    // Places count from 1, so params[0] is reported as "parameter 1".
    for (qsizetype i = 0; i < params.size(); ++i)
        f.params.push_back(param(object(params[i], at + QStringLiteral(" parameter %1").arg(i + 1)),
                                 at + QStringLiteral(" parameter %1").arg(i + 1)));
    // Looks at all parameters but the last. Writing i + 1 < size() rather than i < size() - 1
    // matters for an empty list, where the unsigned subtraction would wrap to a huge number.
    for (std::size_t i = 0; i + 1 < f.params.size(); ++i)
        if (f.params[i].isRetval())
            fail(at, QStringLiteral("only the last parameter can be the retval"));
    // The value of a property is always its last parameter: the retval of a get, the final input
    // of a put. These two checks also guarantee that the list is not empty, which checkFunctions
    // relies on when it calls back().
    if (f.kind == InvokeKind::PropertyGet && (f.params.empty() || !f.params.back().isRetval()))
        fail(at, QStringLiteral("a get must end in an out retval parameter"));
    if (f.kind == InvokeKind::PropertyPut
        && (f.params.empty() || (f.params.back().flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL))
            || !(f.params.back().flags & PARAMFLAG_FIN)))
        fail(at, QStringLiteral("a put must end in an in parameter"));
    return f;
}

// Checks what a single function cannot show: first that the slots run on without gaps, then that
// names, dispatch ids and kinds agree across the interface. Needs firstSlot and the complete
// function list to be set.
void Reader::checkFunctions(const InterfaceInfo& info) const
{
    QSet<int> usedSlots;
    for (std::size_t i = 0; i < info.functions.size(); ++i) {
        const FuncInfo& f = info.functions[i];
        const QString at = info.name + QLatin1Char('.') + f.name + QStringLiteral(" (") + QLatin1String(kindName(f.kind))
                           + QLatin1Char(')');
        // A repeated slot would also fail the order test below; testing it first gives the clearer
        // message.
        if (usedSlots.contains(f.slot))
            fail(at, QStringLiteral("slot %1 is used twice").arg(f.slot));
        usedSlots.insert(f.slot);
        // The document must list functions in slot order, directly after the parent's slots: with
        // firstSlot 7 the functions need slots 7, 8, 9 and so on.
        const int expected = info.firstSlot + static_cast<int>(i);
        if (f.slot != expected)
            fail(at, QStringLiteral("slot %1 where slot %2 comes next").arg(f.slot).arg(expected));
    }

    // What has been seen so far under one dispatch id. The pointers refer into info.functions,
    // which does not change during this pass.
    struct Member {
        QString name;
        bool method = false;
        const FuncInfo* get = nullptr;
        const FuncInfo* put = nullptr;
    };
    std::map<DISPID, Member> byId;
    QHash<QString, DISPID> idByName;
    for (const FuncInfo& f : info.functions) {
        const QString at = info.name + QLatin1Char('.') + f.name + QStringLiteral(" (") + QLatin1String(kindName(f.kind))
                           + QLatin1Char(')');
        // Names are compared without regard to case, so "Width" and "WIDTH" are one member and
        // must carry the same dispatch id.
        const QString folded = f.name.toCaseFolded();
        if (auto it = idByName.find(folded); it != idByName.end() && *it != f.dispId)
            fail(at, QStringLiteral("dispatch id %1 differs from %2 given to the same name before").arg(f.dispId).arg(*it));
        idByName.insert(folded, f.dispId);

        // The first function with an id gets a blank Member; a later one gets the existing record
        // and must have the same name. Together with the test above this ties each name to one id
        // and each id to one name.
        auto [it, fresh] = byId.try_emplace(f.dispId);
        Member& m = it->second;
        if (!fresh && m.name.toCaseFolded() != folded)
            fail(at, QStringLiteral("dispatch id %1 is already used by %2").arg(f.dispId).arg(m.name));
        m.name = f.name;
        // An id may have one get and one put, or one method, but never two of the same kind;
        // otherwise findFunction would reach only the first.
        const bool twice = (f.kind == InvokeKind::Method && m.method)
                           || (f.kind == InvokeKind::PropertyGet && m.get)
                           || (f.kind == InvokeKind::PropertyPut && m.put);
        if (twice)
            fail(at, QStringLiteral("dispatch id %1 has a second %2").arg(f.dispId).arg(QLatin1String(kindName(f.kind))));
        // A call may ask for a method or a get in one go (DISPATCH_METHOD | DISPATCH_PROPERTYGET),
        // which would be ambiguous if an id were both.
        if (f.kind == InvokeKind::Method ? (m.get || m.put) : m.method)
            fail(at, QStringLiteral("dispatch id %1 is both a method and a property").arg(f.dispId));
        if (f.kind == InvokeKind::Method)
            m.method = true;
        else if (f.kind == InvokeKind::PropertyGet)
            m.get = &f;
        else
            m.put = &f;
        // Runs when the second of the pair arrives, whichever came first. It compares the get's
        // retval with the put's last input, so a VT_I4 get beside a VT_R8 put fails.
        if (m.get && m.put && m.get->params.back().type != m.put->params.back().type)
            fail(at, QStringLiteral("get and put disagree on the value's type (%1, %2)")
                         .arg(QString::fromStdString(varTypeText(m.get->params.back().type)),
                              QString::fromStdString(varTypeText(m.put->params.back().type))));
    }
}

// Here lib holds just the types read before this one. An interface therefore cannot name itself or
// a later one as parent, which rules out cycles.
std::shared_ptr<InterfaceInfo> Reader::interface(const QJsonObject& o, const QString& where,
                                                 const TypeLibrary& lib) const
{
    onlyFields(o, where,
               {QStringLiteral("kind"), QStringLiteral("iid"), QStringLiteral("name"), QStringLiteral("version"),
                QStringLiteral("flags"), QStringLiteral("helpString"), QStringLiteral("parent"),
                QStringLiteral("functions")});
    auto info = std::make_shared<InterfaceInfo>();
    info->name = name(o, where);
    // Once the name is known, it replaces the position in the list as the place in messages.
    const QString at = info->name;
    info->iid = guid(o, at, QStringLiteral("iid"));
    info->version = version(o, at);
    static const QHash<QString, std::uint16_t> known = {
        {QStringLiteral("hidden"), TYPEFLAG_FHIDDEN},
        {QStringLiteral("dual"), TYPEFLAG_FDUAL},
        {QStringLiteral("oleautomation"), TYPEFLAG_FOLEAUTOMATION},
        {QStringLiteral("dispatchable"), TYPEFLAG_FDISPATCHABLE},
    };
    info->flags = flags(o, at, known);
    info->helpString = text(o, at, QStringLiteral("helpString"), false);
    info->parent = text(o, at, QStringLiteral("parent"));
    // IUnknown fills slots 0 to 2, and IDispatch adds four more in slots 3 to 6, so the
    // interface's own functions start at 3 or 7.
    if (info->parent == QLatin1String("IUnknown")) {
        info->firstSlot = 3;
    } else if (info->parent == QLatin1String("IDispatch")) {
        info->firstSlot = 7;
    } else if (auto parent = lib.findInterface(info->parent)) {
        // The parent's firstSlot already covers its own ancestors: a parent that starts at 7 and
        // has 5 functions puts this interface's first one at 12.
        info->firstSlot = parent->firstSlot + static_cast<int>(parent->functions.size());
    } else {
        fail(at, QStringLiteral("parent \"%1\" is neither IUnknown, IDispatch nor an interface before it")
                     .arg(info->parent));
    }
    // The field must be there, but the list may be empty for an interface that adds nothing to its
    // parent.
    const QJsonArray functions = array(o, at, QStringLiteral("functions"), true);
    for (qsizetype i = 0; i < functions.size(); ++i)
        info->functions.push_back(
            function(object(functions[i], at + QStringLiteral(" function %1").arg(i + 1)), at));
    // Comes last because it compares the slots with firstSlot, set from the parent above.
    checkFunctions(*info);
    return info;
}

std::shared_ptr<CoClassInfo> Reader::coClass(const QJsonObject& o, const QString& where, const TypeLibrary& lib) const
{
    onlyFields(o, where,
               {QStringLiteral("kind"), QStringLiteral("clsid"), QStringLiteral("name"), QStringLiteral("version"),
                QStringLiteral("flags"), QStringLiteral("helpString"), QStringLiteral("interfaces")});
    auto info = std::make_shared<CoClassInfo>();
    info->name = name(o, where);
    const QString at = info->name;
    info->clsid = guid(o, at, QStringLiteral("clsid"));
    info->version = version(o, at);
    static const QHash<QString, std::uint16_t> known = {
        {QStringLiteral("cancreate"), TYPEFLAG_FCANCREATE},
        {QStringLiteral("hidden"), TYPEFLAG_FHIDDEN},
    };
    info->flags = flags(o, at, known);
    info->helpString = text(o, at, QStringLiteral("helpString"), false);
    const QJsonArray list = array(o, at, QStringLiteral("interfaces"), true);
    // With at least one entry guaranteed, defaultInterface() never gives null for a class loaded
    // here.
    if (list.isEmpty())
        fail(at, QStringLiteral("implements no interface"));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString entryAt = at + QStringLiteral(" interface %1").arg(i + 1);
        QJsonObject e = object(list[i], entryAt);
        onlyFields(e, entryAt, {QStringLiteral("name"), QStringLiteral("default")});
        ImplementedInterface impl;
        impl.name = name(e, entryAt);
        // The entry names the interface only; its iid is copied from the declaration found, so the
        // two cannot disagree.
        auto known = lib.findInterface(impl.name);
        if (!known)
            fail(entryAt, QStringLiteral("\"%1\" is no interface declared before it").arg(impl.name));
        impl.iid = known->iid;
        QJsonValue d = e.value(QStringLiteral("default"));
        if (!d.isUndefined() && !d.isBool())
            fail(entryAt, QStringLiteral("\"default\" must be true or false"));
        impl.isDefault = d.toBool(false);
        // The entry is not in the list yet, so this sees earlier ones only. defaultInterface()
        // falls back to the first entry when none is marked, hence the extra isDefault test:
        // without it, a default in second place would be refused.
        if (impl.isDefault && info->defaultInterface() && info->defaultInterface()->isDefault)
            fail(entryAt, QStringLiteral("a second default interface"));
        info->interfaces.push_back(impl);
    }
    return info;
}

TypeLibrary Reader::library(const QJsonObject& root)
{
    onlyFields(root, QString(),
               {QStringLiteral("libid"), QStringLiteral("name"), QStringLiteral("helpString"), QStringLiteral("version"),
                QStringLiteral("lcid"), QStringLiteral("targetPlatform"), QStringLiteral("helpFile"),
                QStringLiteral("helpContext"), QStringLiteral("imports"), QStringLiteral("types")});
    TypeLibrary lib;
    lib.name = name(root, QString());
    const QString at = lib.name;
    lib.libid = guid(root, at, QStringLiteral("libid"));
    lib.helpString = text(root, at, QStringLiteral("helpString"), false);
    lib.version = version(root, at);
    lib.lcid = static_cast<std::uint32_t>(integer(root, at, QStringLiteral("lcid"), 0, 0xFFFFFFFF, false));
    lib.targetPlatform = text(root, at, QStringLiteral("targetPlatform"), false);
    // The platform becomes part of a registry path on registration, so it is filled in here when
    // absent or empty.
    if (lib.targetPlatform.isEmpty())
        lib.targetPlatform = QStringLiteral("win32");
    lib.helpFile = text(root, at, QStringLiteral("helpFile"), false);
    lib.helpContext = static_cast<std::uint32_t>(integer(root, at, QStringLiteral("helpContext"), 0, 0xFFFFFFFF, false));

    const QJsonArray imports = array(root, at, QStringLiteral("imports"), false);
    for (qsizetype i = 0; i < imports.size(); ++i) {
        const QString importAt = at + QStringLiteral(" import %1").arg(i + 1);
        QJsonObject o = object(imports[i], importAt);
        onlyFields(o, importAt, {QStringLiteral("libid"), QStringLiteral("name"), QStringLiteral("version")});
        // Imports are recorded but not opened; a parent or implemented interface is never looked
        // up in them. The fields are read from left to right, so a bad libid is reported before a
        // bad name.
        lib.imports.push_back({guid(o, importAt, QStringLiteral("libid")), name(o, importAt), version(o, importAt)});
    }

    // One set of names and one of GUIDs serve interfaces and classes alike, so a class cannot
    // share a name with an interface either.
    QSet<QString> names;
    QSet<GUID> guids;
    const QJsonArray types = array(root, at, QStringLiteral("types"), true);
    for (qsizetype i = 0; i < types.size(); ++i) {
        const QString typeAt = at + QStringLiteral(" type %1").arg(i + 1);
        QJsonObject o = object(types[i], typeAt);
        QString kind = text(o, typeAt, QStringLiteral("kind"));
        QString typeName;
        GUID id;
        if (kind == QLatin1String("interface")) {
            auto info = interface(o, typeAt, lib);
            typeName = info->name;
            id = info->iid;
            // From here on the types that follow can find this interface by name; the stored
            // pointer is const, so the description stays fixed.
            lib.types.push_back(std::shared_ptr<const InterfaceInfo>(info));
        } else if (kind == QLatin1String("coclass")) {
            auto info = coClass(o, typeAt, lib);
            typeName = info->name;
            id = info->clsid;
            lib.types.push_back(std::shared_ptr<const CoClassInfo>(info));
        } else {
            fail(typeAt, QStringLiteral("unknown kind \"%1\" (interface or coclass)").arg(kind));
        }
        // The type is already in lib at this point, which does no harm: fail throws and the
        // unfinished library is dropped.
        if (names.contains(typeName.toCaseFolded()))
            fail(typeName, QStringLiteral("a second type of this name"));
        // The library's own id counts as taken too, so no type can reuse it.
        if (guids.contains(id) || id == lib.libid)
            fail(typeName, QStringLiteral("GUID %1 is already used").arg(id.toString()));
        names.insert(typeName.toCaseFolded());
        guids.insert(id);
    }
    return lib;
}

// Handles the faults that come before there is an object to read: text that is not JSON, and a
// valid document whose root is an array. These throw directly, since Reader starts at the root
// object.
TypeLibrary load(const QByteArray& json, const QString& source)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw ETypeLibError(QStringLiteral("%1: not valid JSON: %2 at offset %3")
                                .arg(source, error.errorString())
                                .arg(error.offset)
                                .toStdString());
    if (!doc.isObject())
        throw ETypeLibError((source + QStringLiteral(": the document must be a JSON object")).toStdString());
    return Reader(source).library(doc.object());
}

} // namespace

// Bytes in memory have no path, so messages start with this fixed text instead.
TypeLibrary LoadTypeLibrary(const QByteArray& json) { return load(json, QStringLiteral("type library")); }

TypeLibrary LoadTypeLibraryFile(const QString& path)
{
    // The file closes when this object goes out of scope, also when load throws.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ETypeLibError(QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()).toStdString());
    return load(file.readAll(), path);
}

} // namespace ole
