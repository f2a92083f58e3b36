#pragma once
// What a workbench dialog's logic needs from its window: the texts and check boxes of its
// fields, reached by each control's number, and the printf / scanf forms the dialogs use
// on them. The windows implement DialogFields; tests fake it.

#include <string>
#include <string_view>
#include <type_traits>

namespace workbench {

// A control's number within its dialog. A form names each control after it ("edit101",
// "check600", "button2"); each dialog lists its own controls in a scoped enum whose values
// are these numbers, and any such enum converts.
class ControlId {
public:
    template <typename Control>
    requires std::is_enum_v<Control>
    constexpr ControlId(Control control)
        : number_(static_cast<int>(control)) {}  // NOLINT: every dialog's enum converts

    constexpr int number() const { return number_; }
    friend constexpr auto operator<=>(ControlId, ControlId) = default;

private:
    int number_;
};

class DialogFields {
public:
    virtual ~DialogFields() = default;
    // The whole text of the edit field.
    virtual std::string text(ControlId id) const = 0;
    // Makes `text` the whole text of the field (also when empty).
    virtual void set_text(ControlId id, std::string_view text) = 0;
    virtual bool checked(ControlId id) const = 0;
    virtual void set_checked(ControlId id, bool checked) = 0;
};

// Formats like printf and makes the result the whole text of the field; returns the
// formatted length. The text is not cut, so texts of up to 1023 characters round-trip.
int field_printf(DialogFields& fields, ControlId id, const char* format, ...) __attribute__((format(printf, 3, 4)));

// field_scanf with "%u", the only conversion the dialogs use: reads the first 199
// characters of the field. Returns 1 and stores the value when a number was read, 0 when
// the text does not start with one (after blanks), -1 when it is empty or blank; the
// destination is written only on 1. A sign and out-of-range values behave as scanf's %u.
int field_scanf(DialogFields& fields, ControlId id, unsigned& destination);
// The general form: the field's first 199 characters converted like sscanf with
// `format` into its one destination. Returns what sscanf returns.
int field_scanf(DialogFields& fields, ControlId id, const char* format, ...) __attribute__((format(scanf, 3, 4)));
// The same on a text, for callers that have one.
int scan_unsigned(std::string_view text, unsigned& destination);

}  // namespace workbench
