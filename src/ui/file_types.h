#pragma once

namespace tessra {

class ZibList;

// Gives every row of a folder listing its image and every file row its kind text from the
// MIME database: the type's comment and icon, each extension looked up once per pass.
// Folder rows get the folder image; ".exe" is a program; an unknown extension shows as
// ".EXT파일" with the document image. Found icons are appended behind the fixed images.
void ApplyFileTypesToRows(ZibList& list);

}  // namespace tessra
