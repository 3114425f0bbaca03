#pragma once

// The line-edit styles the settings dialog gives its fields as it enables
// and disables them.
namespace DialogSettingsStyles {

// A field the dialog disables.
inline constexpr char grey[] = "QLineEdit{border: 1px solid gray; border-radius: 10px; padding: 0 8px; "
                               "color: white; background: gray; "
                               "selection-background-color: darkgray;}";
// The form's own light style, for a field enabled again.
inline constexpr char light[] =
        "QLineEdit\n{\n\tborder: 1px solid gray;\n     border-radius: 10px;\n     padding: 0 8px;\n     "
        "background: white;\n     selection-background-color: darkgray;\n}";
// The same declarations on one line (the speed field).
inline constexpr char oneLineWhite[] =
        "QLineEdit{border: 1px solid gray; border-radius: 10px; padding: 0 8px; background: white; "
        "selection-background-color: darkgray;}";

}  // namespace DialogSettingsStyles
