#pragma once
// Spreadsheet number formats: a cell's stored number shown as the sheet
// shows it ("12", "3.50%", "$1,234.00", "2024-03-01 14:05").
#include <memory>
#include <string>
#include <string_view>

namespace scx {

// The format code of a built-in format id ("" for General or unknown ids).
std::string_view builtinFormat(int id);

class NumberFormat {
public:
    explicit NumberFormat(std::string_view code = {});
    bool isGeneral() const { return general_; }
    bool isDate() const { return isDate_; }
    bool isText() const { return isText_; }
    std::string format(double value, bool date1904) const;
    std::string formatText(std::string_view text) const;

private:
    std::string code_;
    std::shared_ptr<const void> sections_;  // the parsed sections, kept so each cell does not parse again
    bool general_ = true;
    bool isDate_ = false;
    bool isText_ = false;
};

// Excel's "General": whole numbers stay whole, at most 15 significant digits.
std::string formatGeneral(double v);

}  // namespace scx
