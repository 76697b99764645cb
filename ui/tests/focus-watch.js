// Notes every button that is disabled while it holds the focus: the web view
// then drops the focus to the page, so a control must hand it on first.
export function watchFocusedDisabling() {
  const proto = Object.getPrototypeOf(document.createElement("button"));
  let owner = proto;
  while (owner && !Object.getOwnPropertyDescriptor(owner, "disabled")) owner = Object.getPrototypeOf(owner);
  const original = Object.getOwnPropertyDescriptor(owner, "disabled");
  const offenders = [];
  Object.defineProperty(owner, "disabled", {
    ...original,
    set(value) {
      if (value && !this.disabled && this === document.activeElement) offenders.push(this.textContent);
      original.set.call(this, value);
    },
  });
  return { offenders, stop: () => Object.defineProperty(owner, "disabled", original) };
}
