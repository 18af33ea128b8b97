/*
 * Builds the longer message-box texts at call time, wherever a product constant, a moved folder or
 * a failure count has to be inserted. runSetup pairs each text with a title and style from the
 * header: welcomeText with Yes/No, productionUpdateText with OK/Cancel, and the last two as
 * information boxes.
 */
#include "setup_messages.h"

#include "build_settings.h"
#include "product.h"

namespace zunta::setup_messages {

// The folders named in these texts are fixed: users are told the standard locations even
// when ProgramData or ProgramFiles point elsewhere.

std::string welcomeText() {
  // The release title from product.h follows the version, and the closing question mark matches
  // the Yes/No box it is shown in.
  return std::string("Install ZUNTA Time Attendance V5.10.3 ") + product::kReleaseTitle +
         "?\n\n"
         "This setup installs the application, Desktop shortcut, Start Menu shortcut and Windows "
         "uninstall entry.\n\n"
         "Operational data is stored separately in C:\\ProgramData\\ZUNTA.";
}

std::string productionUpdateText() {
  // The run goes on only when this box is answered with OK; Cancel ends the setup before any file
  // is written.
  return "An existing ZUNTA Production database was found.\n\n"
         "V5.10.3 will KEEP the current employees, attendance, devices and attachments.\n\n"
         "This hotfix improves the automatic fitting of the user interface to Windows screens and "
         "the retrieval of employee names from biometric devices, while the verified CURRENT "
         "user list stays authoritative. Historical attendance and operational data remain "
         "preserved. Database migration stays in-place and does not delete operational "
         "history.\n\n"
         "Continue?";
}

std::string cleanDatabaseText(const std::string& safetyFolder) {
  // safetyFolder is the folder the legacy data root was moved to, shown so the user can find the
  // preserved data.
  return "A previous/legacy ZUNTA database was detected.\n\nIt was preserved safely at:\n" +
         safetyFolder +
         "\n\nZUNTA V5 will now start with a clean production database so old test data cannot "
         "appear in the customer installation.";
}

std::string successText(int shortcutFailures) {
  // The login user comes from product.h and the password from build settings, so the text follows
  // whatever the build defines.
  std::string text =
      std::string("ZUNTA V5.10.3 installed and started successfully.\n\n"
                  "Local database: C:\\ProgramData\\ZUNTA\\Data\\zunta.db\n\n"
                  "First login:\nUsername: ") +
      product::kFirstLoginUser + "\nPassword: " + build::kInitialAdminPassword;
  // Any positive count adds the same single note, whether one or both shortcuts failed.
  if (shortcutFailures > 0) {
    text +=
        "\n\nNote: ZUNTA is installed correctly, but Windows could not create one or more "
        "shortcuts. You can run ZUNTA.exe from C:\\Program Files\\ZUNTA.";
  }
  text += "\n\nZKTeco SDK compatibility is checked when you connect or test a biometric device.";
  return text;
}

}  // namespace zunta::setup_messages
