// The development gallery: every shared component with example data, reached with "?gallery".
// No window of the app loads it; the browser tests of the components drive it.
import { useState } from "preact/hooks";
import { galleryCard, galleryToast } from "./gallery-data";
import * as icons from "./ui/icons";
import {
  BrandMark, Button, Chip, NoticeButton, NoticeCard, NoticeError, Pill, Spinner, SwitchGlyph, Toast, useToast,
} from "./ui/components";

export function Gallery() {
  const toast = useToast();
  const [presses, setPresses] = useState(0);
  const [chip, setChip] = useState(false);
  const press = () => setPresses((n) => n + 1);
  return (
    <main class="home" data-screen="gallery">
      <div class="stack">
        <section class="gallery-row" aria-label="buttons">
          <Button onClick={() => toast.show(galleryToast)}>Show toast</Button>
          <Button variant="text">Text</Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="link">Link</Button>
          <Button big>Big</Button>
          <Button disabled>Disabled</Button>
        </section>
        <section class="gallery-row" aria-label="chips">
          <Chip selected={chip} onClick={() => setChip(!chip)}>Toggle</Chip>
          <Chip onClick={press}>Plain</Chip>
          <Chip selected disabled className="chip-selected-disabled">Selected, disabled</Chip>
          <Chip disabled className="chip-disabled">Disabled</Chip>
        </section>
        <section class="gallery-row" aria-label="pills">
          <Pill>Neutral</Pill><Pill tone="safe">Safe</Pill><Pill tone="warn">Warn</Pill><Spinner />
          <span>Turn it on <SwitchGlyph /> here</span>
          <BrandMark provider="apple" /><BrandMark provider="google" /><BrandMark provider="microsoft" />
        </section>
        <section class="gallery-row" aria-label="icons">
          {Object.entries(icons).map(([name, Icon]) => <span key={name} title={name}><Icon /></span>)}
        </section>
        <label>Box <input data-part="box" /></label>
        <p data-part="presses">{presses}</p>
        <NoticeCard icon={<icons.DiskIcon />} title={galleryCard.title} body={galleryCard.body} note={galleryCard.note}
          detail={galleryCard.detail} tone="warn" layout="row-wide"
          actions={<>
            <NoticeButton onClick={press}>Act</NoticeButton>
            <NoticeButton variant="outline" busy onClick={press}>Busy</NoticeButton>
          </>} />
        <NoticeError detail={galleryCard.detail}>{galleryCard.error}</NoticeError>
      </div>
      <Toast message={toast.message} />
    </main>
  );
}
