// Image: one picture of the graphics engine, shared as std::shared_ptr<Image>.
//
// Holds a QImage and whether it stands for an accelerated image. A compatible image is stored as 32-bit ARGB
// (not premultiplied), so every pixel can be read and written exactly; an accelerated image is stored
// premultiplied, the form the painter draws fastest. Holders share the object: whoever changes the pixels
// changes them for every holder. An Image is not synchronised; callers that share one between threads
// coordinate through the engine's lock.
#pragma once

#include <QImage>
#include <cstdint>

namespace kavro::gfx {

class Image {
  public:
    Image(QImage image, bool accelerated);

    QImage& getImage() { return image; }
    const QImage& getImage() const { return image; }
    int32_t getWidth() const { return image.width(); }
    int32_t getHeight() const { return image.height(); }
    bool isAccelerated() const { return accelerated; }

    // Whether the platform discarded the contents of an accelerated image: set by the OpenGL pipeline when
    // the context the image was drawn from is lost or replaced; owners then draw or load a new image. The
    // pixels in main memory stay as they were.
    bool contentsLost() const { return lost; }
    void setContentsLost(bool contentsLost) { lost = contentsLost; }

  private:
    QImage image;
    bool accelerated;
    bool lost = false;
};

}  // namespace kavro::gfx
