/*
 * Registers two subcommands: "patch", which runs a patch script through TPatcher with console
 * output, and "bmp-to-cgi", which hands one INPUT[;OUTPUT] argument to the bitmap converters. Each
 * command keeps its options in a shared_ptr that its callback captures. The parser writes those
 * values first, and the callback reads them later, after this function has returned. Both
 * callbacks turn their outcome into an exit code, and any std::exception becomes code 2 with its
 * message on stderr.
 */
#include <cstdio>
#include <exception>
#include <memory>

#include "cli/commands.h"
#include "patch/bmp_converters.h"
#include "patch/patcher.h"

namespace qm::cli {

void addPatchCommands(CLI::App& app, CommandContext& ctx)
{
    struct PatchOptions {
        std::string script;
        bool reportAll = false;
    };
    // A shared_ptr because the lambda outlives this function; add_option binds to these fields,
    // which the parser fills before the callback reads them.
    auto patch = std::make_shared<PatchOptions>();
    auto* cmd = addCommand(app, ctx, "patch",
                           "Run a patch script; every report line goes to standard output. Exit 0 when it ran "
                           "through, 1 after a script error, 2 when it was broken off",
                           [patch] {
                               patch::TPatcher patcher;
                               patcher.Console = true;
                               patcher.ReportAll = patch->reportAll;
                               try {
                                   // A false result from Run becomes exit code 1; an exception
                                   // thrown out of Run becomes 2 below.
                                   return patcher.Run(patch->script) ? 0 : 1;
                               } catch (const std::exception& e) {
                                   // Flushes the buffered report lines first, so that on a shared
                                   // terminal they appear before the error text on stderr.
                                   std::fflush(stdout);
                                   std::fprintf(stderr, "%s\n", e.what());
                                   return 2;
                               }
                           });
    cmd->add_option("script", patch->script, "The patch script (*.PSC)")->required();
    cmd->add_flag("--report-all", patch->reportAll, "Start as if the script began with REPORTALL=TRUE");

    auto argument = std::make_shared<std::string>();
    auto* convert = addCommand(app, ctx, "bmp-to-cgi",
                               "Convert a 92x64 bitmap (256 colours or true colour) to a .CGI picture, or a "
                               "30x19 bitmap to an icon. Exit 0 when one of the converters wrote its output; "
                               "never over the input",
                               [argument] {
                                   try {
                                       // ConvertBitmap is true once a converter has written its
                                       // output; false goes on to the explanation and code 1.
                                       if (patch::ConvertBitmap(*argument)) return 0;
                                       // Without a word, 1 would read as a bitmap of no known kind.
                                       const auto names = patch::ConverterNamesOf(*argument);
                                       // Only the case of an output equal to the input gets a
                                       // message; every other false result returns 1 without one.
                                       if (patch::OutputReplacesInput(names))
                                           std::fprintf(stderr,
                                                        "Nothing written: the output %s would replace the "
                                                        "input %s\n",
                                                        names.output.c_str(), names.input.c_str());
                                       return 1;
                                   } catch (const std::exception& e) {
                                       std::fprintf(stderr, "%s\n", e.what());
                                       return 2;
                                   }
                               });
    convert->add_option("argument", *argument, "INPUT[;OUTPUT]; without OUTPUT the input's name upper-cased "
                                               "with .BMP turned into .CGI")
        ->required();
}

}  // namespace qm::cli
