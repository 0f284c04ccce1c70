#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>

#include "protocol/SystemErrorText.h"

namespace {

// What the operating system reports reaches the operator in Portuguese, whatever the process's
// locale, and an error the table does not know is still named by its number.
TEST(SystemErrorTextTest, TellsCommonErrorsInPortuguese) {
    struct Case {
        std::error_code error;
        std::string text;
    };
    const Case cases[] = {
        {std::make_error_code(std::errc::no_such_file_or_directory), "o arquivo ou a pasta não existe"},
        {std::error_code(EACCES, std::system_category()), "permissão negada"},
        {std::error_code(ENOSPC, std::generic_category()), "não há espaço livre no disco"},
        {std::error_code(ELOOP, std::system_category()), "o caminho é um link simbólico ou passa por links demais"},
        {std::error_code(EADDRINUSE, std::system_category()), "o endereço já está em uso (outro programa usa a porta)"},
        {std::error_code(EKEYEXPIRED, std::system_category()), "erro do sistema número " + std::to_string(EKEYEXPIRED)},
        // Another category's numbers are not errno values.
        {std::make_error_code(std::future_errc::no_state),
         "erro número " + std::to_string(static_cast<int>(std::future_errc::no_state)) + " (future)"},
    };
    for (const auto& c : cases) EXPECT_EQ(veltrano::systemErrorText(c.error), c.text) << c.error.message();
}

// A file error as the standard library raises it carries the same code.
TEST(SystemErrorTextTest, ReadsTheCodeOfAFilesystemFailure) {
    std::error_code error;
    (void)std::filesystem::file_size("/nonexistent/veltrano/arquivo.json", error);
    EXPECT_EQ(veltrano::systemErrorText(error), "o arquivo ou a pasta não existe");
}

}  // namespace
