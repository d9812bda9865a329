#pragma once
// JSON values as the RPC server and every command handler build and read them: objects, arrays,
// strings, booleans, 64-bit integers (signed or unsigned), reals and null.
//
// An object keeps its members in the order they were appended, repeats included; lookup finds the
// first member of a name. Values are plain data: copyable, no shared state, no locks.
//
// Typed access (GetStr, GetInt64, ...) throws std::runtime_error "value is type <held>, expected
// <wanted>" with the type names of JsonTypeName when the value holds another type; GetReal also
// takes an integer. A command handler lets that error out and the dispatcher reports it as -1.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// In this order; the names of the error texts are "obj", "array", "str", "bool", "int", "real",
// "null".
enum JsonType { JSON_OBJ, JSON_ARRAY, JSON_STR, JSON_BOOL, JSON_INT, JSON_REAL, JSON_NULL };

const char* JsonTypeName(JsonType type);

class CJsonValue;
using CJsonArray = std::vector<CJsonValue>;
using CJsonMember = std::pair<std::string, CJsonValue>;

// Members in insertion order. Also the C++ type of a thrown RPC error object (MakeRPCError).
class CJsonObject {
public:
    CJsonObject() = default;
    CJsonObject(std::initializer_list<CJsonMember> init);

    // Appends a member; an existing member of the same name stays first.
    void push_back(std::string strName, CJsonValue value);
    void push_back(CJsonMember member);

    // The first member named strName; nullptr when there is none.
    const CJsonValue* Find(const std::string& strName) const;
    // The first member named strName, or a null value when there is none.
    const CJsonValue& operator[](const std::string& strName) const;

    // Defined below CJsonValue: a member's type must be complete where they are compiled.
    size_t size() const;
    bool empty() const;
    std::vector<CJsonMember>::const_iterator begin() const;
    std::vector<CJsonMember>::const_iterator end() const;
    std::vector<CJsonMember>::iterator begin();
    std::vector<CJsonMember>::iterator end();

    bool operator==(const CJsonObject& other) const;

private:
    std::vector<CJsonMember> vMembers;
};

class CJsonValue {
public:
    CJsonValue() = default;  // null
    CJsonValue(std::nullptr_t) {}
    CJsonValue(CJsonObject obj) : value(std::move(obj)) {}
    CJsonValue(CJsonArray array) : value(std::move(array)) {}
    CJsonValue(std::string str) : value(std::move(str)) {}
    CJsonValue(const char* psz) : value(std::string(psz)) {}
    CJsonValue(bool f) : value(f) {}
    CJsonValue(double d) : value(d) {}
    template <std::signed_integral T>
    CJsonValue(T n) : value(static_cast<int64_t>(n)) {}
    // Unsigned numbers keep their signedness, so the writer prints values above 2^63 correctly.
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    CJsonValue(T n) : value(static_cast<uint64_t>(n)) {}
    // No silent pointer-to-bool conversion.
    template <typename T>
    CJsonValue(const T*) = delete;

    JsonType Type() const;
    bool IsNull() const { return Type() == JSON_NULL; }
    // An integer stored unsigned (from an unsigned C++ type, or read above the signed range).
    bool IsUnsigned() const { return std::holds_alternative<uint64_t>(value); }

    const std::string& GetStr() const;
    bool GetBool() const;
    // Integers: GetInt and GetInt64 also throw std::runtime_error "value is out of range for int"
    // (or "int64") when the integer does not fit; GetUInt64 throws "value is out of range for
    // uint64" for a negative one.
    int GetInt() const;
    int64_t GetInt64() const;
    uint64_t GetUInt64() const;
    // A real, or an integer converted to double.
    double GetReal() const;
    const CJsonObject& GetObj() const;
    CJsonObject& GetObj();
    const CJsonArray& GetArray() const;
    CJsonArray& GetArray();

    // Same type and same contents; integers compare by numeric value whatever their signedness.
    bool operator==(const CJsonValue& other) const;

private:
    std::variant<std::monostate, CJsonObject, CJsonArray, std::string, bool, int64_t, uint64_t, double> value;

    [[noreturn]] void ThrowWrongType(JsonType wanted) const;
};

inline size_t CJsonObject::size() const { return vMembers.size(); }
inline bool CJsonObject::empty() const { return vMembers.empty(); }
inline std::vector<CJsonMember>::const_iterator CJsonObject::begin() const { return vMembers.begin(); }
inline std::vector<CJsonMember>::const_iterator CJsonObject::end() const { return vMembers.end(); }
inline std::vector<CJsonMember>::iterator CJsonObject::begin() { return vMembers.begin(); }
inline std::vector<CJsonMember>::iterator CJsonObject::end() { return vMembers.end(); }
