/*
 * Implements lookup, typed access and comparison for JSON values held in a std::variant. Type()
 * translates the variant's active alternative into a JsonType, and the error texts and the
 * comparison build on it. Each getter asks the variant for the alternatives it accepts and
 * otherwise ends in ThrowWrongType. Objects and values compare through each other, so equality
 * reaches down through nested contents.
 */
#include "rpc/json.h"

#include <limits>
#include <stdexcept>

const char* JsonTypeName(JsonType type) {
    switch (type) {
    case JSON_OBJ: return "obj";
    case JSON_ARRAY: return "array";
    case JSON_STR: return "str";
    case JSON_BOOL: return "bool";
    case JSON_INT: return "int";
    case JSON_REAL: return "real";
    case JSON_NULL: return "null";
    }
    return "null";
}

CJsonObject::CJsonObject(std::initializer_list<CJsonMember> init) : vMembers(init) {}

void CJsonObject::push_back(std::string strName, CJsonValue value) {
    vMembers.emplace_back(std::move(strName), std::move(value));
}

void CJsonObject::push_back(CJsonMember member) { vMembers.push_back(std::move(member)); }

// Scans from the front, so the first of repeated names wins. The pointer refers into vMembers and
// may dangle after a push_back.
const CJsonValue* CJsonObject::Find(const std::string& strName) const {
    for (const CJsonMember& member : vMembers)
        if (member.first == strName) return &member.second;
    return nullptr;
}

const CJsonValue& CJsonObject::operator[](const std::string& strName) const {
    // Allocated once and never freed, so the returned reference stays valid even during the
    // destruction of other static objects.
    static const CJsonValue& valueNull = *new CJsonValue;
    const CJsonValue* pvalue = Find(strName);
    return pvalue ? *pvalue : valueNull;
}

// Order counts: the same members appended in another order make an unequal object.
bool CJsonObject::operator==(const CJsonObject& other) const { return vMembers == other.vMembers; }

JsonType CJsonValue::Type() const {
    // The numbers are positions in the variant's type list and must follow any change to it; 5 and
    // 6 are the signed and the unsigned integer.
    switch (value.index()) {
    case 1: return JSON_OBJ;
    case 2: return JSON_ARRAY;
    case 3: return JSON_STR;
    case 4: return JSON_BOOL;
    case 5:
    case 6: return JSON_INT;
    case 7: return JSON_REAL;
    default: return JSON_NULL;
    }
}

void CJsonValue::ThrowWrongType(JsonType wanted) const {
    throw std::runtime_error(std::string("value is type ") + JsonTypeName(Type()) + ", expected " +
                             JsonTypeName(wanted));
}

const std::string& CJsonValue::GetStr() const {
    if (const auto* p = std::get_if<std::string>(&value)) return *p;
    ThrowWrongType(JSON_STR);
}

bool CJsonValue::GetBool() const {
    if (const auto* p = std::get_if<bool>(&value)) return *p;
    ThrowWrongType(JSON_BOOL);
}

int64_t CJsonValue::GetInt64() const {
    if (const auto* p = std::get_if<int64_t>(&value)) return *p;
    if (const auto* p = std::get_if<uint64_t>(&value)) {
        // Checked before the cast, which would turn 9223372036854775808 into a negative number.
        if (*p > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw std::runtime_error("value is out of range for int64");
        return static_cast<int64_t>(*p);
    }
    ThrowWrongType(JSON_INT);
}

int CJsonValue::GetInt() const {
    // Catches large unsigned values first, because GetInt64 would report 2^63 as out of range for
    // "int64" instead of "int".
    if (std::holds_alternative<uint64_t>(value) && std::get<uint64_t>(value) > uint64_t(std::numeric_limits<int>::max()))
        throw std::runtime_error("value is out of range for int");
    const int64_t n = GetInt64();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::runtime_error("value is out of range for int");
    return static_cast<int>(n);
}

uint64_t CJsonValue::GetUInt64() const {
    if (const auto* p = std::get_if<uint64_t>(&value)) return *p;
    if (const auto* p = std::get_if<int64_t>(&value)) {
        if (*p < 0) throw std::runtime_error("value is out of range for uint64");
        return static_cast<uint64_t>(*p);
    }
    ThrowWrongType(JSON_INT);
}

double CJsonValue::GetReal() const {
    if (const auto* p = std::get_if<double>(&value)) return *p;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (const auto* p = std::get_if<int64_t>(&value)) return static_cast<double>(*p);
    if (const auto* p = std::get_if<uint64_t>(&value)) return static_cast<double>(*p);
    ThrowWrongType(JSON_REAL);
}

const CJsonObject& CJsonValue::GetObj() const {
    if (const auto* p = std::get_if<CJsonObject>(&value)) return *p;
    ThrowWrongType(JSON_OBJ);
}

CJsonObject& CJsonValue::GetObj() {
    if (auto* p = std::get_if<CJsonObject>(&value)) return *p;
    ThrowWrongType(JSON_OBJ);
}

const CJsonArray& CJsonValue::GetArray() const {
    if (const auto* p = std::get_if<CJsonArray>(&value)) return *p;
    ThrowWrongType(JSON_ARRAY);
}

CJsonArray& CJsonValue::GetArray() {
    if (auto* p = std::get_if<CJsonArray>(&value)) return *p;
    ThrowWrongType(JSON_ARRAY);
}

bool CJsonValue::operator==(const CJsonValue& other) const {
    const JsonType type = Type();
    if (type != other.Type()) return false;
    if (type == JSON_INT) {
        // The signedness test must come first, as std::get throws when the other alternative is
        // held.
        const bool fNeg = !IsUnsigned() && std::get<int64_t>(value) < 0;
        const bool fOtherNeg = !other.IsUnsigned() && std::get<int64_t>(other.value) < 0;
        // With one negative side the signs differ and GetInt64 is never called, so a large
        // unsigned value can't make it throw.
        if (fNeg || fOtherNeg) return fNeg == fOtherNeg && GetInt64() == other.GetInt64();
        // Neither side is negative here, so GetUInt64 can't throw, and a signed 5 equals an
        // unsigned 5.
        return GetUInt64() == other.GetUInt64();
    }
    return value == other.value;
}
