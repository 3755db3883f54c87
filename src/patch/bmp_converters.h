#pragma once
// Converters from bitmap files to the calculator's formats: a 92x64 bitmap of
// 256 colours or true colour to a 16-bit RGB565 picture (".CGI"), a 30x19
// one-bit bitmap to a 68-byte icon. Each takes "input[;output]" and returns
// true when it wrote its output; false (nothing written) when the input is
// missing, is not the converter's kind of bitmap, or would be replaced by the
// output. Read and write failures after the header checks raise PatchError
// naming the file.

#include <string>
#include <string_view>

namespace qm::patch {

// The output when the argument names none: the input's file name upper-cased
// with every ".BMP" turned into ".CGI", in the input's folder as written.
std::string ConverterOutputName(std::string_view argument);

struct ConverterNames {
    std::string input;   // found without regard to case
    std::string output;  // as given, or ConverterOutputName
};
ConverterNames ConverterNamesOf(std::string_view argument);

// The input is a file and the output is that very file: the same name once looked
// up without regard to case, another link to it, or a path that leads to it.
// No converter writes such an output.
bool OutputReplacesInput(const ConverterNames& names);

bool Bmp256ToCgi(std::string_view argument);
bool Bmp24ToCgi(std::string_view argument);
bool BmpToIcon(std::string_view argument);

// The three in turn, as a build step runs them; true at the first that wrote.
bool ConvertBitmap(std::string_view argument);

}  // namespace qm::patch
