/*
 * Checks where native file dialogs open. While no choice is remembered, each query calls the
 * folder function in DialogFolders again. After a choice, the query gives the parent of the first
 * chosen path. An empty choice list changes nothing, and a default DialogFolders gives an empty
 * start.
 */
#include "shell/dialogs.hpp"

#include <gtest/gtest.h>

namespace tw::shell {
namespace {

TEST(Dialogs, NativeDialogsOpenInTheReportsFolderThenWhereTheLastChoiceWas) {
    int made = 0;
    DialogFolders folders{[&made] {
                              ++made;
                              return std::string("/home/me/Documents/Tarnwell");
                          },
                          {}};
    EXPECT_EQ(dialog_start_folder(folders), "/home/me/Documents/Tarnwell");
    EXPECT_EQ(made, 1);
    remember_dialog_choice(folders, {});
    // The empty choice was ignored, so this query calls the folder function again; it is the
    // second of the two calls counted below.
    EXPECT_EQ(dialog_start_folder(folders), "/home/me/Documents/Tarnwell");

    remember_dialog_choice(folders, {"/srv/reports/week 1.html", "/elsewhere/x"});
    EXPECT_EQ(dialog_start_folder(folders), "/srv/reports");
    remember_dialog_choice(folders, {"/data/photos/"});  // a chosen folder: its parent
    EXPECT_EQ(dialog_start_folder(folders), "/data");
    remember_dialog_choice(folders, {"/top"});
    // A path directly under the root has the root itself as its parent.
    EXPECT_EQ(dialog_start_folder(folders), "/");
    EXPECT_EQ(made, 2);

    const DialogFolders plain;
    EXPECT_EQ(dialog_start_folder(plain), "");
}

}  // namespace
}  // namespace tw::shell
