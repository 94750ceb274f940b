// The conversion of manifest and kickstart mappings into plain data with text keys.
#include "utils/core/convertDict.h"

#include "utils/core/pyValue.h"

#include <QDate>
#include <QTime>
#include <QVariantHash>
#include <gtest/gtest.h>

namespace {

// Plain values keep their exact type, dates and times become text, and a QVariantHash becomes a
// QVariantMap. Only mappings are walked into.
TEST(ConvertDict, NestedMappingsConvertedPlainValuesKept)
{
    QVariantMap nested{{QStringLiteral("inner"), QVariant(QDate(2024, 1, 2))},
                       {QStringLiteral("n"), 3}};
    QVariantHash hashed{{QStringLiteral("h"), QVariant(QTime(1, 2, 3))}};
    const QVariantList list{1, QStringLiteral("two"), QVariant(QDate(2020, 5, 6))};
    // Covers each plain kind a pickle may give, plus QDate, QTime, QVariantMap and QVariantHash
    // values that have to be changed.
    const QVariantMap input{
        {QStringLiteral("text"), QStringLiteral("t")},
        {QStringLiteral("bytes"), QByteArray("b\xff")},
        {QStringLiteral("int"), 7},
        {QStringLiteral("big"), qlonglong(1) << 40},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("flag"), true},
        {QStringLiteral("none"), QVariant()},
        {QStringLiteral("list"), list},
        {QStringLiteral("strings"), QStringList{"a", "b"}},
        {QStringLiteral("date"), QVariant(QDate(1999, 12, 31))},
        {QStringLiteral("nested"), nested},
        {QStringLiteral("hashed"), hashed},
        {QStringLiteral("tuple"), pyvalue::tuple({1, QStringLiteral("a")})},
        {QStringLiteral("huge"), pyvalue::bigInt(QStringLiteral("123456789012345678901234567890"))},
    };
    const QVariantMap out = generalUtils::convertDict(input);
    // Both the value and userType are checked, since QVariant equality alone could accept a value
    // of a different numeric type.
    for (const char *kept : {"text", "bytes", "int", "big", "real", "flag", "none", "list", "strings", "tuple", "huge"}) {
        EXPECT_EQ(out.value(QString::fromLatin1(kept)), input.value(QString::fromLatin1(kept))) << kept;
        EXPECT_EQ(out.value(QString::fromLatin1(kept)).userType(),
                  input.value(QString::fromLatin1(kept)).userType())
            << kept;
    }
    // The QDate inside the list stays a QDate, because lists are not walked, unlike nested
    // mappings.
    EXPECT_EQ(out.value(QStringLiteral("list")).toList().at(2).userType(), QMetaType::QDate)
        << "a list is left as it is";
    // A top-level QDate becomes its ISO text, 1999-12-31.
    EXPECT_EQ(out.value(QStringLiteral("date")), QVariant(QStringLiteral("1999-12-31")));
    const QVariantMap convertedNested = out.value(QStringLiteral("nested")).toMap();
    EXPECT_EQ(convertedNested.value(QStringLiteral("inner")), QVariant(QStringLiteral("2024-01-02")));
    EXPECT_EQ(convertedNested.value(QStringLiteral("n")), QVariant(3));
    // The hash comes back as a QVariantMap, and its QTime becomes the text that QVariant::toString
    // gives for it.
    EXPECT_EQ(out.value(QStringLiteral("hashed")).userType(), QMetaType::QVariantMap);
    EXPECT_EQ(out.value(QStringLiteral("hashed")).toMap().value(QStringLiteral("h")),
              QVariant(QVariant(QTime(1, 2, 3)).toString()));
}

// Manifests give mappings with keys of any plain type; keys become texts at every level.
TEST(ConvertDict, ManifestMappingsConvertedRecursively)
{
    // The inner mapping holds a date that has to become text and a tuple that has to stay a Tuple.
    pyvalue::Mapping inner;
    inner.set(QStringLiteral("when"), QVariant(QDate(2024, 1, 2)));
    inner.set(QStringLiteral("pair"), pyvalue::tuple({QStringLiteral("x"), 2}));
    pyvalue::Mapping outer;
    // The keys cover each hashable kind: integer, bool, None, BigInt and tuples. Each has to
    // become the text key shown in expected below.
    outer.set(7, QStringLiteral("seven"));
    outer.set(true, QStringLiteral("yes"));
    outer.set(QVariant(), 0);
    outer.set(pyvalue::bigInt(QStringLiteral("-99999999999999999999")), 1);
    outer.set(pyvalue::tuple({QStringLiteral("a"), 1}), 2);
    // A one-item tuple has to be written with a trailing comma, ('a',), as Python writes it.
    outer.set(pyvalue::tuple({QStringLiteral("a")}), 3);
    // The apostrophe makes the first item take double quotes, and the backslash is doubled.
    outer.set(pyvalue::tuple({QStringLiteral("it's"), QStringLiteral("C:\\x")}), 4);
    outer.set(QStringLiteral("inner"), pyvalue::mapping(inner));
    const QVariantMap input{{QStringLiteral("settings"), pyvalue::mapping(outer)}};

    // Only the value under settings is inspected, so convertDict has to reach a Mapping nested
    // inside a QVariantMap.
    const QVariantMap settings = generalUtils::convertDict(input).value(QStringLiteral("settings")).toMap();
    const QVariantMap expectedInner{{QStringLiteral("when"), QStringLiteral("2024-01-02")},
                                    {QStringLiteral("pair"), pyvalue::tuple({QStringLiteral("x"), 2})}};
    // Key texts follow Python's str() of the key: 7 becomes "7", True "True", None "None", and a
    // BigInt its decimal text.
    const QVariantMap expected{
        {QStringLiteral("7"), QStringLiteral("seven")},
        {QStringLiteral("True"), QStringLiteral("yes")},
        {QStringLiteral("None"), 0},
        {QStringLiteral("-99999999999999999999"), 1},
        {QStringLiteral("('a', 1)"), 2},
        {QStringLiteral("('a',)"), 3},
        {QStringLiteral("(\"it's\", 'C:\\\\x')"), 4},  // the items as Python's repr() writes them
        {QStringLiteral("inner"), expectedInner},
    };
    // QVariantMap equality compares every key and value, so an unconverted key or an extra key
    // fails here.
    EXPECT_EQ(settings, expected);
    // isTuple checks the type directly, so the pair has to stay a Tuple and not become some other
    // list form.
    EXPECT_TRUE(pyvalue::isTuple(settings.value(QStringLiteral("inner")).toMap().value(QStringLiteral("pair"))));
}

}  // namespace
