#pragma once
// The scenes of the app's core and its segues, for the storyboard "Main": the launch screen, the
// sign-in screen, the two homes; from the sign-in screen "homePagePush" (the full home),
// "registerPush" and "forgotPush" (the sign-up and forgotten-password screens, scenes of
// another folder, named here by their scene ids only). Every screen made works with `context`.
#include <QString>

#include "core/app_context.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

inline const QString kLaunchScene = QStringLiteral("KXLaunchViewController");
inline const QString kLoginScene = QStringLiteral("KXLoginViewController");
inline const QString kHomeScene = QStringLiteral("KXHomeViewController");
inline const QString kOnlyVideoScene = QStringLiteral("KXOnlyVideoMenuVC");
inline const QString kRegisterAccountScene = QStringLiteral("KXRegisterAccountController");
inline const QString kForgotPassScene = QStringLiteral("KXForgotPassController");

void registerCoreScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
