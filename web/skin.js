// Skin viewer, avatars and the skin card of the role page.
//
// The shell in app.js looks these names up before it uses them (`skinPreload`,
// `skinViewerActive`, `paintAvatars`), so until the role page is built this
// file defines none of them and the shell simply does without.
'use strict';
