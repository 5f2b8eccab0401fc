// A failed picture expectation of a played scenario, shown as the server keeps it: the
// reference, what the panel showed and the difference, side by side. The server keeps only
// the last few failures' pictures; an older one's (or a missing reference) shows as absent.

const $ = (id) => document.getElementById(id);
const kinds = [
  ['reference', 'reference'],
  ['actual', 'shown'],
  ['diff', 'difference: red differs, blue not compared'],
];

// Shows the pictures of `event` (a failed "expect" with its failure number in `pictures`),
// replacing those shown before.
export function showPictures(event) {
  const figures = kinds.map(([which, caption]) => {
    const figure = document.createElement('figure');
    figure.dataset.which = which;
    const picture = new Image();
    picture.alt = `${which} picture`;
    picture.src = `/api/pictures/${event.pictures}/${which}.png`;
    const label = document.createElement('figcaption');
    label.textContent = caption;
    picture.addEventListener('error', () => {
      picture.remove();
      label.textContent = `${caption}: none (${which === 'reference' ? 'no reference yet' : 'no longer kept'})`;
    });
    figure.append(picture, label);
    return figure;
  });
  $('pictures-failure').textContent = event.text;
  $('pictures-figures').replaceChildren(...figures);
  $('pictures-pane').hidden = false;
}

export function closePictures() { $('pictures-pane').hidden = true; }

$('pictures-close').addEventListener('click', closePictures);
