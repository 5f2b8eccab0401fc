// The gauges' pictures on the page, kept up to date from the tiles the server streams: a
// tile brings the pixels that changed inside its placement's changed rectangle, compressed.

// A tile's "pixels": base64 of zlib-compressed bytes.
export async function inflate(text) {
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// Each placement's picture as straight RGBA, which every tile brings up to date: for each row
// of its rectangle, until the row is covered, the number of pixels kept and of pixels given
// (32-bit little-endian), then the given pixels' bytes. A whole tile starts from nothing.
export class TilePictures {
  constructor(context) {
    this.context = context;  // the panel canvas's, where each tile is drawn at its placement
    this.pictures = new Map();  // by placement id
  }

  // Brings the tile's placement up to date with `change` (the inflated pixels, or null).
  take(tile, change) {
    let picture = this.pictures.get(tile.gauge);
    if (tile.whole) {
      // A gauge that went (killed) or came back at another size leaves nothing of the old one.
      if (picture) this.context.clearRect(tile.x, tile.y, picture.width, picture.height);
      picture = tile.width ? new ImageData(tile.width, tile.height) : null;
      if (picture) this.pictures.set(tile.gauge, picture); else this.pictures.delete(tile.gauge);
    }
    if (!picture || !change) return;
    paintChange(picture, tile.rect, change);
    const { x, y, width, height } = tile.rect;
    this.context.putImageData(picture, tile.x, tile.y, x, y, width, height);
  }
}

function paintChange(picture, rect, change) {
  const { x, y, width, height } = rect;
  const counts = new DataView(change.buffer, change.byteOffset, change.byteLength);
  let at = 0;
  for (let row = y; row < y + height; row += 1) {
    for (let column = x; column < x + width;) {
      column += counts.getUint32(at, true);
      const given = counts.getUint32(at + 4, true) * 4;
      at += 8;
      picture.data.set(change.subarray(at, at + given), (row * picture.width + column) * 4);
      at += given, column += given / 4;
    }
  }
}
