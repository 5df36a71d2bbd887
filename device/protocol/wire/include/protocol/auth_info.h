#pragma once
// The login account record. The session holds one, each login and the relay login take a copy,
// and the login message is built from it. Copied whole between them; all texts NUL-terminated.

// Account type, sent as the login message's Type; the app passes 0.
enum AUTH_TYPE_ : int { AUTH_TYPE_DEFAULT = 0 };

struct auth_info_t {
    char user[256];       // account name ("guest" when the device has no login key)
    char password[50];    // password (empty from the plain call interface)
    char sn[14];          // device serial number, at most 13 characters
    char login_key[33];   // at most 32 characters; when set it is signed instead of user+password
    char web_url[100];    // optional WebUrl element; unused by this system
    char user_name[259];  // optional UserName element; unused by this system
    AUTH_TYPE_ auth_type;
};
static_assert(sizeof(auth_info_t) == 716);
