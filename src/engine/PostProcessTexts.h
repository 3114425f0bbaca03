#pragma once

#include <QString>

// The texts the post-processing stages show for their workers' codes.
namespace PostProcessTexts {

// Empty for a code with no text of its own.
QString par2CodeText(int code);
QString unrarErrorText(int code);

}  // namespace PostProcessTexts
